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

    // Stands in for the navigation beside the page: whatever a press reaches there counts.
    MouseArea {
        id: beside
        property int presses: 0
        width: 150
        height: root.height
        onPressed: ++presses
    }

    Component {
        id: pageComponent
        ConnectionPage {
            x: beside.width
            width: root.width - beside.width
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

        // A test that shortens the window gives it back even when it fails.
        function cleanup() {
            root.height = 760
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

        // The word (with the connected dot before it) sits in the middle of the card, as the
        // lines under it do, and is only as wide as it needs to be.
        function test_statusWordIsCentred_data() {
            return [
                { tag: "idle", scenario: "signedIn", dot: false },
                { tag: "connected", scenario: "connected", dot: true },
            ]
        }

        function test_statusWordIsCentred(data) {
            harness.scenario(data.scenario)
            const page = showPage()
            const word = findChild(page, "statusWord")
            const line = findChild(page, "statusLine")
            const row = word.parent
            tryVerify(() => !isPolishScheduled(row) && !isPolishScheduled(row.parent))
            const rowBox = row.mapToItem(page, 0, 0, row.width, row.height)
            const lineBox = line.mapToItem(page, 0, 0, line.width, line.height)
            fuzzyCompare(rowBox.x + rowBox.width / 2, lineBox.x + lineBox.width / 2, 1)
            verify(!word.truncated)
            fuzzyCompare(word.width, word.implicitWidth, 1)
            fuzzyCompare(row.width, word.width + (data.dot ? 16 : 0), 1)
        }

        function test_menuChoice_data() {
            return [
                { tag: "still idle", change: "",
                  calls: ["measureLatencies", "chooseNode(日本 东京 02)"] },
                { tag: "connecting started", change: "connecting", calls: ["measureLatencies"] },
                { tag: "lines being fetched", change: "refreshingNodes",
                  calls: ["measureLatencies"] },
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
            // Opening the menu asks for the lines' latency; closing it asks nothing.
            compare(harness.actions.calls, ["measureLatencies"])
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

        // Where the menu is, in the window's coordinates.
        function windowRect(item) {
            const topLeft = item.mapToItem(null, 0, 0)
            return { top: topLeft.y, bottom: topLeft.y + item.height }
        }

        function expectCurrentInView(list) {
            const item = list.currentItem
            verify(item, "no current line")
            const top = item.y - list.contentY
            verify(top >= -0.5 && top + item.height <= list.height + 0.5,
                   "line " + list.currentIndex + " out of view: " + top + " in " + list.height)
        }

        function test_menuStaysInsideTheWindowAndEveryLineIsReachable_data() {
            return [
                { tag: "tall window", height: 760 },
                { tag: "short window", height: 480 },
                { tag: "very short window", height: 330 },
            ]
        }

        function test_menuStaysInsideTheWindowAndEveryLineIsReachable(data) {
            root.height = data.height
            tryCompare(root.Window, "height", data.height)
            harness.scenario("manyLines")
            const page = showPage()
            const selector = findChild(page, "nodeSelector")
            selector.forceActiveFocus()
            keyClick(Qt.Key_Space)
            const menu = findChild(selector, "nodeMenu")
            tryCompare(menu, "opened", true)
            const popup = menu.contentItem.parent
            const rect = windowRect(popup)
            verify(rect.top >= 0 && rect.bottom <= data.height,
                   "menu from " + rect.top + " to " + rect.bottom + " in " + data.height)
            verify(menu.height <= 280)
            const list = menu.contentItem
            verify(list.height > 0)

            // From the chosen line to the last, then to the first: each one in view.
            for (let i = list.currentIndex; i < list.count - 1; ++i) {
                keyClick(Qt.Key_Down)
                expectCurrentInView(list)
            }
            compare(list.currentIndex, list.count - 1)
            for (let i = list.count - 1; i > 0; --i) {
                keyClick(Qt.Key_Up)
                expectCurrentInView(list)
            }
            compare(list.currentIndex, 0)
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)
        }

        function test_menuOpensOnTheChosenLine_data() {
            return [
                { tag: "first line chosen", scenario: "signedIn", current: "香港 01 · 高速" },
                { tag: "sixth of eight chosen", scenario: "manyLines", current: "韩国 首尔 06" },
            ]
        }

        function test_menuOpensOnTheChosenLine(data) {
            harness.scenario(data.scenario)
            const page = showPage()
            const menu = openMenu(page)
            const list = menu.contentItem
            compare(list.currentItem.tag, data.current)
            expectCurrentInView(list)
            // Enter at once keeps the line that was chosen.
            keyClick(Qt.Key_Return)
            tryCompare(menu, "visible", false)
            compare(harness.actions.calls, ["measureLatencies", "chooseNode(" + data.current + ")"])
        }

        // The press that closes the menu goes no further: it neither reaches what lies under it
        // nor opens the menu again.
        function test_closingPressIsConsumed_data() {
            return [
                { tag: "beside the page", target: "" },
                { tag: "on the selector again", target: "nodeSelector" },
            ]
        }

        function test_closingPressIsConsumed(data) {
            const page = showPage()
            const menu = openMenu(page)
            beside.presses = 0
            mouseClick(data.target === "" ? beside : findChild(page, data.target))
            tryCompare(menu, "visible", false)
            wait(50)
            compare(menu.visible, false)
            compare(beside.presses, 0)
            // One opening, so one request for the latency: the press did not reopen it.
            compare(harness.actions.calls, ["measureLatencies"])
            compare(findChild(page, "nodeSelector").menuOpen, false)
            verify(!harness.prompt.overlayOpen)
        }

        function test_selectorIsDisabledAndSkippedWhileItCannotBeUsed_data() {
            return [
                { tag: "idle with lines", scenario: "signedIn", usable: true },
                { tag: "connected", scenario: "connected", usable: false },
                { tag: "fetching", scenario: "refreshingNodes", usable: false },
                { tag: "no lines", scenario: "signedOut", usable: false },
            ]
        }

        function test_selectorIsDisabledAndSkippedWhileItCannotBeUsed(data) {
            harness.scenario(data.scenario)
            const page = showPage()
            const selector = findChild(page, "nodeSelector")
            compare(selector.enabled, data.usable)
            // Tab order from the top of the page: the selector is a stop only when usable.
            page.forceActiveFocus()
            let reached = false
            for (let i = 0; i < 12 && !reached; ++i) {
                keyClick(Qt.Key_Tab)
                reached = selector.activeFocus
            }
            compare(reached, data.usable)
            if (!data.usable)
                return
            keyClick(Qt.Key_Enter)
            const menu = findChild(selector, "nodeMenu")
            tryCompare(menu, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)
            tryCompare(selector, "activeFocus", true)
        }

        function test_selectorGivesUpFocusWhenItStopsBeingUsable() {
            const page = showPage()
            const selector = findChild(page, "nodeSelector")
            selector.forceActiveFocus()
            verify(selector.activeFocus)
            harness.scenario("connecting")
            verify(!selector.enabled)
            verify(!selector.activeFocus)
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
