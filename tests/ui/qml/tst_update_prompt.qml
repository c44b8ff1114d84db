import QtQuick
import QtTest
import Kuvo
import KuvoTest

Item {
    id: root
    width: 200
    height: 200

    UiHarness {
        id: harness
    }

    Component {
        id: windowComponent
        Main {
            ui: harness.ui
            actions: harness.actions
            prompt: harness.prompt
            visible: true
        }
    }

    TestCase {
        name: "UpdatePrompt"
        when: windowShown

        property var window: null
        property var dialog: null

        function init() {
            harness.scenario("signedIn")
            harness.setForeground(true)
            window = createTemporaryObject(windowComponent, root)
            verify(window)
            dialog = findChild(window, "updateDialog")
            verify(dialog)
            waitForRendering(window.contentItem)
            harness.actions.clear()
        }

        // Long enough for several frames, so a prompt that would open has opened.
        function settle() {
            for (let i = 0; i < 5; ++i) {
                window.contentItem.update()
                wait(20)
            }
        }

        function showCount() {
            return harness.actions.calls.filter(c => c.startsWith("markPromptShown")).length
        }

        function test_answers_data() {
            return [
                { tag: "later", button: "laterButton", key: 0, calls: ["markPromptShown(0.2.0)"] },
                { tag: "escape", button: "", key: Qt.Key_Escape, calls: ["markPromptShown(0.2.0)"] },
                { tag: "download", button: "downloadButton", key: 0,
                  calls: ["markPromptShown(0.2.0)", "openWebsite(/download)"] },
            ]
        }

        function test_answers(data) {
            harness.offerRelease("0.2.0")
            tryCompare(dialog, "opened", true)
            compare(dialog.view.title, "发现新版本 v0.2.0")
            if (data.button !== "")
                mouseClick(findChild(dialog.contentItem, data.button))
            else
                keyClick(data.key)
            tryCompare(dialog, "visible", false)
            settle()
            // Offered once: marking it shown cleared the pending release.
            verify(!dialog.visible)
            compare(harness.actions.calls, data.calls)
        }

        function test_neverOverAnotherPopup_data() {
            return [
                { tag: "logout dialog", page: 2, opener: "logoutButton", popup: "logoutDialog" },
                { tag: "line menu", page: 0, opener: "nodeSelector", popup: "nodeMenu" },
            ]
        }

        function test_neverOverAnotherPopup(data) {
            window.selectedIndex = data.page
            wait(Theme.fadeMs * 2)
            const opener = findChild(window.contentItem, data.opener)
            verify(opener)
            mouseClick(opener)
            const popup = findChild(window, data.popup)
            tryCompare(popup, "opened", true)

            harness.offerRelease("0.2.0")
            settle()
            verify(!dialog.visible)
            compare(showCount(), 0)

            keyClick(Qt.Key_Escape)
            tryCompare(popup, "visible", false)
            tryCompare(dialog, "opened", true)
            compare(showCount(), 1)
        }

        // Keys meant for a field never go to the prompt: it waits while the focus is in one and
        // comes once the focus leaves it.
        function test_waitsWhileTheUserTypes() {
            harness.scenario("signedOut")
            window.selectedIndex = 2
            wait(Theme.fadeMs * 2)
            const email = findChild(window.contentItem, "emailField")
            verify(email)
            email.field.forceActiveFocus()
            keyClick(Qt.Key_A)
            harness.offerRelease("0.2.0")
            settle()
            verify(!dialog.visible)
            keyClick(Qt.Key_B)
            compare(email.text, "ab")
            compare(showCount(), 0)

            findChild(window.contentItem, "rememberBox").forceActiveFocus()
            tryCompare(dialog, "opened", true)
            compare(email.text, "ab")
        }

        function test_waitsForTheForeground() {
            harness.setForeground(false)
            harness.offerRelease("0.2.0")
            settle()
            verify(!dialog.visible)
            harness.setForeground(true)
            tryCompare(dialog, "opened", true)
            verify(harness.actions.calls.includes("onForeground"))
        }

        function test_waitsUntilConnectingEnds() {
            harness.scenario("connecting")
            harness.offerRelease("0.2.0")
            settle()
            verify(!dialog.visible)
            harness.scenario("connected")
            harness.offerRelease("0.2.0")
            tryCompare(dialog, "opened", true)
        }

        function test_closesByItselfWhenAConnectionStarts() {
            harness.offerRelease("0.2.0")
            tryCompare(dialog, "opened", true)
            harness.scenario("connecting")
            tryCompare(dialog, "visible", false)
            verify(!harness.prompt.showing)
            compare(harness.actions.calls, ["markPromptShown(0.2.0)"])
        }
    }
}
