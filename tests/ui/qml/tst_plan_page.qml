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
        PlanPage {
            width: root.width
            height: root.height
            ui: harness.ui
            actions: harness.actions
        }
    }

    SignalSpy {
        id: loginSpy
        signalName: "loginRequested"
    }

    TestCase {
        name: "PlanPage"
        when: windowShown

        function showPage(scenario) {
            harness.scenario(scenario)
            harness.actions.clear()
            const page = createTemporaryObject(pageComponent, root)
            verify(page)
            loginSpy.clear()
            loginSpy.target = page
            return page
        }

        function test_sync_data() {
            return [
                { tag: "idle", scenario: "signedIn", text: "同步用量", enabled: true,
                  calls: ["refreshAccount"] },
                { tag: "account request running", scenario: "syncingAccount", text: "同步中…",
                  enabled: false, calls: [] },
                { tag: "connection starting", scenario: "connecting", text: "同步用量",
                  enabled: false, calls: [] },
                { tag: "connection stopping", scenario: "disconnecting", text: "同步用量",
                  enabled: false, calls: [] },
            ]
        }

        function test_sync(data) {
            const page = showPage(data.scenario)
            const sync = findChild(page, "syncButton")
            verify(sync.visible)
            compare(sync.text, data.text)
            compare(sync.enabled, data.enabled)
            mouseClick(sync)
            compare(harness.actions.calls, data.calls)
        }

        function test_noSyncWithoutALogin() {
            const page = showPage("signedOut")
            verify(!findChild(page, "syncButton").visible)
        }

        // The page at the width the shell leaves it in a window of the given width.
        function test_tilesShowTheirValuesWhole_data() {
            return [
                { tag: "1100 wide", window: 1100, columns: 3 },
                { tag: "700 wide", window: 700, columns: 3 },
                { tag: "460 wide", window: 460, columns: 2 },
            ]
        }

        function test_tilesShowTheirValuesWhole(data) {
            harness.scenario("planUsage")
            const width = data.window - harness.ui.shell(data.window, 1).railWidth
            const page = createTemporaryObject(pageComponent, root)
            page.width = width
            const grid = findChild(page, "tiles")
            compare(grid.columns, data.columns)
            for (const label of ["剩余流量", "已用流量", "服务有效期"]) {
                const tile = findChild(page, "tile:" + label)
                const value = findChild(tile, "tileValue")
                verify(value.text !== "" && value.text !== "—", label)
                verify(!value.truncated, label + " cut to " + value.width + " px")
                const box = tile.mapToItem(grid, 0, 0, tile.width, tile.height)
                verify(box.x >= 0 && box.x + box.width <= grid.width + 0.5, label)
            }
        }

        function test_footer_data() {
            return [
                { tag: "signed out", scenario: "signedOut", text: "前往登录", logins: 1,
                  calls: [] },
                { tag: "signed in", scenario: "signedIn", text: "前往官网续费", logins: 0,
                  calls: ["openWebsite(/dashboard/billing)"] },
            ]
        }

        function test_footer(data) {
            const page = showPage(data.scenario)
            const footer = findChild(page, "footerButton")
            compare(footer.text, data.text)
            mouseClick(footer)
            compare(loginSpy.count, data.logins)
            compare(harness.actions.calls, data.calls)
        }
    }
}
