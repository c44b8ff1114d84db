import QtQuick
import QtTest
import Kuvo
import KuvoTest

Item {
    id: root
    width: 900
    height: 760

    UiHarness {
        id: harness
    }

    Component {
        id: pageComponent
        ConnectionPage {
            width: root.width
            height: root.height
            ui: harness.ui
            actions: harness.actions
            prompt: harness.prompt
        }
    }

    SignalSpy {
        id: loginSpy
        signalName: "loginRequested"
    }

    TestCase {
        name: "ConnectionPage"
        when: windowShown

        function init() {
            harness.scenario("signedIn")
            harness.actions.clear()
        }

        function showPage() {
            const page = createTemporaryObject(pageComponent, root)
            verify(page)
            return page
        }

        function openMenu(page) {
            const selector = findChild(page, "nodeSelector")
            mouseClick(selector)
            const menu = findChild(selector, "nodeMenu")
            tryCompare(menu, "opened", true)
            return menu
        }

        function test_menuChoice_data() {
            return [
                { tag: "still idle", change: "", calls: ["chooseNode(日本 东京 02)"] },
                { tag: "connecting started", change: "connecting", calls: [] },
                { tag: "lines being fetched", change: "refreshingNodes", calls: [] },
            ]
        }

        function test_menuChoice(data) {
            const page = showPage()
            const menu = openMenu(page)
            const entry = findChild(menu.contentItem, "node:日本 东京 02")
            verify(entry)
            if (data.change !== "")
                harness.scenario(data.change)
            // The same lines: the open menu and its entries survive the notification.
            verify(menu.opened)
            compare(findChild(menu.contentItem, "node:日本 东京 02"), entry)

            mouseClick(entry)
            tryCompare(menu, "visible", false)
            compare(harness.actions.calls, data.calls)
            compare(findChild(page, "nodeSelector").menuOpen, false)
        }

        function test_menuClosedWithoutChoiceChangesNothing() {
            const page = showPage()
            const menu = openMenu(page)
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)
            compare(harness.actions.calls, [])
            verify(!harness.prompt.overlayOpen)
        }

        function test_menuOpensOnlyWhenInteractive_data() {
            return [
                { tag: "idle with lines", scenario: "signedIn", opens: true, text: "香港 01 · 高速" },
                { tag: "no lines", scenario: "signedOut", opens: false, text: "暂无可用线路" },
                { tag: "connected", scenario: "connected", opens: false, text: "香港 01 · 高速" },
                { tag: "fetching", scenario: "refreshingNodes", opens: false, text: "正在加载线路…" },
            ]
        }

        function test_menuOpensOnlyWhenInteractive(data) {
            harness.scenario(data.scenario)
            const page = showPage()
            const selector = findChild(page, "nodeSelector")
            compare(selector.Accessible.description, data.text)
            mouseClick(selector)
            wait(20)
            compare(findChild(selector, "nodeMenu").opened, data.opens)
            compare(harness.prompt.overlayOpen, data.opens)
        }

        function test_actionButtons_data() {
            return [
                { tag: "idle connects", scenario: "signedIn", button: "mainButton",
                  text: "连接专线", calls: ["connect"] },
                { tag: "connected disconnects", scenario: "connected", button: "mainButton",
                  text: "断开连接", calls: ["disconnect"] },
                { tag: "connecting cancels", scenario: "connecting", button: "cancelButton",
                  text: "取消", calls: ["disconnect"] },
                { tag: "stop unconfirmed retries", scenario: "stopUnconfirmed",
                  button: "mainButton", text: "重试断开", calls: ["disconnect"] },
                { tag: "refresh lines", scenario: "signedIn", button: "refreshLink",
                  text: "刷新线路", calls: ["refreshNodes"] },
            ]
        }

        function test_actionButtons(data) {
            harness.scenario(data.scenario)
            const page = showPage()
            const button = findChild(page, data.button)
            verify(button.visible)
            compare(button.text, data.text)
            mouseClick(button)
            compare(harness.actions.calls, data.calls)
        }

        function test_disabledMainButtonDoesNothing() {
            harness.scenario("connecting")
            const page = showPage()
            const button = findChild(page, "mainButton")
            compare(button.text, "正在连接…")
            verify(!button.enabled)
            mouseClick(button)
            compare(harness.actions.calls, [])
        }

        function test_loginLinkAsksForTheAccountPage() {
            harness.scenario("signedOut")
            const page = showPage()
            loginSpy.target = page
            loginSpy.clear()
            mouseClick(findChild(page, "loginLink"))
            compare(loginSpy.count, 1)
        }
    }
}
