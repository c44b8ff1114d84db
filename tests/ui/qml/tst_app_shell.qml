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
        name: "AppShell"
        when: windowShown

        // A page made on its first showing still leads to the login form.
        function test_loginRequestFromAPageShownLaterOpensTheForm() {
            harness.scenario("signedOut")
            const window = createTemporaryObject(windowComponent, root)
            verify(window)
            waitForRendering(window.contentItem)
            for (let visit = 0; visit < 2; ++visit) {
                mouseClick(findChild(window.contentItem, "nav:套餐"))
                let plan = null
                tryVerify(() => (plan = findChild(window.contentItem, "planPage")) !== null)
                plan.loginRequested()
                tryVerify(() => findChild(window.contentItem, "accountPage") !== null)
                tryVerify(() => findChild(window.contentItem, "planPage") === null)
            }
        }
    }
}
