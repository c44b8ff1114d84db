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
        AccountPage {
            width: root.width
            height: root.height
            ui: harness.ui
            actions: harness.actions
            prompt: harness.prompt
        }
    }

    TestCase {
        name: "AccountPage"
        when: windowShown

        function init() {
            harness.scenario("signedOut")
            harness.actions.clear()
        }

        function showPage() {
            const page = createTemporaryObject(pageComponent, root)
            verify(page)
            return page
        }

        function test_validation_data() {
            return [
                { tag: "e-mail without @", email: "user.example.test", password: "pw-fake",
                  emailError: "请输入注册邮箱。", passwordError: "", calls: [] },
                { tag: "blank e-mail", email: "   ", password: "pw-fake",
                  emailError: "请输入注册邮箱。", passwordError: "", calls: [] },
                { tag: "empty password", email: "user@example.test", password: "",
                  emailError: "", passwordError: "请输入密码。", calls: [] },
                { tag: "both invalid", email: "", password: "",
                  emailError: "请输入注册邮箱。", passwordError: "请输入密码。", calls: [] },
                { tag: "e-mail sent trimmed", email: "  user@example.test \u3000", password: "pw-fake",
                  emailError: "", passwordError: "",
                  calls: ["login(user@example.test,pw-fake,true)"] },
                { tag: "blank password sent as typed", email: "user@example.test", password: "   ",
                  emailError: "", passwordError: "", calls: ["login(user@example.test,   ,true)"] },
            ]
        }

        function test_validation(data) {
            const page = showPage()
            const email = findChild(page, "emailField")
            const password = findChild(page, "passwordField")
            email.text = data.email
            password.text = data.password
            // Nothing is validated while typing.
            compare(email.errorText, "")
            compare(password.errorText, "")

            mouseClick(findChild(page, "loginButton"))

            compare(email.errorText, data.emailError)
            compare(password.errorText, data.passwordError)
            compare(findChild(email, "errorText").visible, data.emailError !== "")
            compare(findChild(password, "errorText").visible, data.passwordError !== "")
            compare(harness.actions.calls, data.calls)
        }

        function test_rememberLoginIsPassedOn_data() {
            return [
                { tag: "mouse", keyboard: false },
                { tag: "Tab and Space", keyboard: true },
            ]
        }

        function test_rememberLoginIsPassedOn(data) {
            const page = showPage()
            findChild(page, "emailField").text = "user@example.test"
            const password = findChild(page, "passwordField")
            password.text = "pw-fake"
            const remember = findChild(page, "rememberBox")
            if (data.keyboard) {
                password.field.forceActiveFocus()
                // Past the show-password toggle.
                keyClick(Qt.Key_Tab)
                keyClick(Qt.Key_Tab)
                verify(remember.activeFocus)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(remember)
            }
            verify(!remember.checked)
            mouseClick(findChild(page, "loginButton"))
            compare(harness.actions.calls, ["login(user@example.test,pw-fake,false)"])
        }

        function test_passwordSubmittedFromKeyboard() {
            const page = showPage()
            findChild(page, "emailField").text = "user@example.test"
            const password = findChild(page, "passwordField")
            password.text = "pw-fake"
            password.field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(harness.actions.calls, ["login(user@example.test,pw-fake,true)"])
        }

        function test_busyFormSendsNothing() {
            const page = showPage()
            const email = findChild(page, "emailField")
            const password = findChild(page, "passwordField")
            email.text = "user@example.test"
            password.text = "pw-fake"
            harness.scenario("signingIn")
            const button = findChild(page, "loginButton")
            compare(button.text, "正在验证…")
            verify(!button.enabled)
            verify(!email.field.enabled)
            verify(!password.field.enabled)
            verify(!findChild(page, "rememberBox").enabled)
            // The show-password toggle stays usable.
            verify(findChild(page, "passwordToggle").enabled)
            mouseClick(button)
            page.login()
            compare(harness.actions.calls, [])
        }

        function test_successfulLoginClearsOnlyThePassword() {
            const page = showPage()
            const email = findChild(page, "emailField")
            const password = findChild(page, "passwordField")
            email.text = "user@example.test"
            password.text = "pw-fake"
            mouseClick(findChild(page, "loginButton"))
            harness.scenario("signedIn")
            harness.actions.finishLogin()
            compare(password.text, "")
            compare(email.text, "user@example.test")
        }

        function test_failedLoginKeepsThePassword() {
            const page = showPage()
            const password = findChild(page, "passwordField")
            findChild(page, "emailField").text = "user@example.test"
            password.text = "pw-fake"
            mouseClick(findChild(page, "loginButton"))
            harness.actions.finishLogin()
            compare(password.text, "pw-fake")
        }

        function test_logoutDialog_data() {
            return [
                { tag: "cancel", button: "logoutCancel", key: 0, calls: [], busy: false },
                { tag: "escape", button: "", key: Qt.Key_Escape, calls: [], busy: false },
                { tag: "confirm", button: "logoutConfirm", key: 0, calls: ["logout"], busy: true },
            ]
        }

        function test_logoutDialog(data) {
            harness.scenario("signedIn")
            const page = showPage()
            const logout = findChild(page, "logoutButton")
            const dialog = findChild(page, "logoutDialog")
            verify(dialog)
            compare(logout.text, "退出登录")
            mouseClick(logout)
            tryCompare(dialog, "opened", true)
            verify(harness.prompt.overlayOpen)

            if (data.button !== "")
                mouseClick(findChild(dialog.contentItem, data.button))
            else
                keyClick(data.key)
            tryCompare(dialog, "visible", false)

            compare(harness.actions.calls, data.calls)
            compare(logout.text, data.busy ? "正在退出…" : "退出登录")
            compare(logout.enabled, !data.busy)
            verify(!harness.prompt.overlayOpen)
            if (!data.busy)
                return
            harness.actions.finishLogout()
            compare(logout.text, "退出登录")
            verify(logout.enabled)
        }

        function test_detailSelectionSurvivesARefresh() {
            harness.scenario("signedIn")
            const page = showPage()
            const idRow = findChild(page, "detail:账号 ID")
            const syncRow = findChild(page, "detail:数据同步时间")
            const syncedBefore = syncRow.value
            const value = findChild(idRow, "detailValue")
            value.forceActiveFocus()
            value.select(0, 4)
            compare(value.selectedText, "u-10")

            // An account sync brings a new sync time, and with it new detail maps.
            harness.scenario("resynced")
            verify(syncRow.value !== syncedBefore)
            compare(findChild(page, "detail:账号 ID"), idRow)
            compare(findChild(page, "detail:数据同步时间"), syncRow)
            compare(value.selectedText, "u-10")
            verify(value.activeFocus)
        }

        function test_noLogoutDialogOverAnotherDialog() {
            harness.scenario("signedIn")
            const page = showPage()
            harness.prompt.overlayOpened()
            mouseClick(findChild(page, "logoutButton"))
            wait(50)
            verify(!findChild(page, "logoutDialog").visible)
            harness.prompt.overlayClosed()
        }
    }
}
