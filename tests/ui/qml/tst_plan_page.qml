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
