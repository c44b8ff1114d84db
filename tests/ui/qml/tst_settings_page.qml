import QtQuick
import QtTest
import Kuvo
import KuvoTest

Item {
    id: root
    width: 900
    // Tall enough that the whole page is on screen and every button can be clicked.
    height: 2200

    UiHarness {
        id: harness
    }

    Component {
        id: pageComponent
        SettingsPage {
            width: root.width
            height: root.height
            ui: harness.ui
            actions: harness.actions
        }
    }

    TestCase {
        name: "SettingsPage"
        when: windowShown

        function showPage(scenario) {
            harness.scenario(scenario)
            harness.actions.clear()
            const page = createTemporaryObject(pageComponent, root)
            verify(page)
            return page
        }

        // A button by its path of object names, e.g. ["releaseMessage", "messageAction"].
        function button(page, path) {
            let item = page
            for (const name of path) {
                item = findChild(item, name)
                verify(item, "no " + name)
            }
            return item
        }

        function test_buttons_data() {
            return [
                { tag: "exit", scenario: "signedIn", path: ["exitButton"],
                  text: "彻底退出客户端", enabled: true, calls: ["exitClient"] },
                { tag: "exit while exiting", scenario: "exiting", path: ["exitButton"],
                  text: "正在退出…", enabled: false, calls: [] },
                { tag: "update check", scenario: "signedIn", path: ["checkButton"],
                  text: "检查更新", enabled: true, calls: ["checkForUpdates"] },
                { tag: "update check while checking", scenario: "updateChecking",
                  path: ["checkButton"], text: "正在检查…", enabled: false, calls: [] },
                { tag: "update check before start-up ends", scenario: "startingUp",
                  path: ["checkButton"], text: "检查更新", enabled: false, calls: [] },
                { tag: "update check while exiting", scenario: "exiting", path: ["checkButton"],
                  text: "检查更新", enabled: false, calls: [] },
                { tag: "download page", scenario: "signedIn", path: ["downloadPageButton"],
                  text: "前往官网下载页", enabled: true, calls: ["openWebsite(/download)"] },
                { tag: "new release", scenario: "updateAvailable",
                  path: ["releaseMessage", "messageAction"], text: "前往官网下载", enabled: true,
                  calls: ["openWebsite(/download)"] },
                { tag: "new release while exiting", scenario: "exiting",
                  path: ["releaseMessage", "messageAction"], text: "前往官网下载",
                  enabled: false, calls: [] },
                { tag: "retry cleanup", scenario: "cleanupFailed",
                  path: ["message:retrySessionCleanup", "messageAction"], text: "重试清理",
                  enabled: true, calls: ["retryCleanup"] },
                { tag: "retry cleanup while it runs", scenario: "cleanupRetrying",
                  path: ["message:retrySessionCleanup", "messageAction"], text: "正在清理…",
                  enabled: false, calls: [] },
                { tag: "policy link while exiting", scenario: "exiting", path: ["link:隐私说明"],
                  text: "隐私说明", enabled: true, calls: ["openWebsite(/privacy)"] },
            ]
        }

        function test_buttons(data) {
            const page = showPage(data.scenario)
            const target = button(page, data.path)
            verify(target.visible)
            compare(target.text, data.text)
            compare(target.enabled, data.enabled)
            mouseClick(target)
            compare(harness.actions.calls, data.calls)
        }

        function test_policyLinksOpenTheirPages() {
            const page = showPage("signedIn")
            const links = [["隐私说明", "/privacy"], ["服务条款", "/terms"],
                           ["退款与售后", "/refund"], ["联系支持与隐私申请", "/privacy"]]
            for (const [text, path] of links) {
                harness.actions.clear()
                mouseClick(button(page, ["link:" + text]))
                compare(harness.actions.calls, ["openWebsite(" + path + ")"], text)
            }
        }

        function test_aKnownReleaseReplacesTheDownloadPageButton() {
            const idle = showPage("signedIn")
            verify(button(idle, ["downloadPageButton"]).visible)
            verify(!button(idle, ["releaseMessage"]).visible)

            const offered = showPage("updateAvailable")
            verify(!button(offered, ["downloadPageButton"]).visible)
            verify(button(offered, ["releaseMessage"]).visible)
        }
    }
}
