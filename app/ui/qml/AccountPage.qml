import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Kuvo

// The third page: the login form while signed out, the account and logout once signed in.
KuvoPage {
    id: page

    required property UiState ui
    required property UiActions actions
    required property UpdatePromptDriver prompt
    property bool rememberLogin: true
    property bool obscurePassword: true
    property bool loggingOut: false
    readonly property var v: loggingOut ? ui.accountLoggingOut : ui.account
    readonly property var toggle: ui.passwordToggle(obscurePassword)

    title: v.title
    subtitle: v.subtitle

    function login() {
        if (!v.formEnabled)
            return
        emailField.errorText = ui.emailError(emailField.text)
        passwordField.errorText = ui.passwordError(passwordField.text)
        if (emailField.errorText !== "" || passwordField.errorText !== "")
            return
        actions.login(ui.loginEmail(emailField.text), passwordField.text, rememberLogin)
    }

    function logout() {
        if (loggingOut || prompt.overlayOpen)
            return
        logoutDialog.open()
    }

    Connections {
        target: page.actions
        function onLoginFinished() {
            if (!page.ui.account.showLoginForm)
                passwordField.text = ""
        }
        function onLogoutFinished() {
            page.loggingOut = false
        }
    }

    MessageList {
        messages: page.v.messages
        actions: page.actions
        live: page.presented
    }

    KuvoCard {
        inset: 28

        ColumnLayout {
            objectName: "loginForm"
            visible: page.v.showLoginForm
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            Layout.fillWidth: true
            Layout.maximumWidth: 360
            spacing: 12

            KText {
                text: page.v.formHeading
                font.pixelSize: Theme.largeTitleSize
                font.bold: true
                Layout.bottomMargin: 4
            }
            KuvoTextField {
                id: emailField
                objectName: "emailField"
                iconName: "mail"
                placeholder: page.v.emailHint
                field.enabled: page.v.formEnabled
                field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                field.onAccepted: passwordField.field.forceActiveFocus()
                KeyNavigation.tab: passwordField.field
            }
            KuvoTextField {
                id: passwordField
                objectName: "passwordField"
                iconName: "lock"
                placeholder: page.v.passwordHint
                field.enabled: page.v.formEnabled
                field.echoMode: page.obscurePassword ? TextInput.Password : TextInput.Normal
                field.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                field.onAccepted: page.login()
                trailing: [
                    ToolButton {
                        id: toggleButton
                        objectName: "passwordToggle"
                        width: 32
                        height: 32
                        focusPolicy: Qt.StrongFocus
                        hoverEnabled: true
                        ToolTip.visible: hovered
                        ToolTip.text: page.toggle.tooltip
                        Accessible.name: page.toggle.tooltip
                        Accessible.onPressAction: clicked()
                        onClicked: page.obscurePassword = !page.obscurePassword
                        contentItem: Icon {
                            name: page.toggle.openEye ? "eye" : "eyeOff"
                            size: 16
                            color: Theme.neutral
                        }
                        background: Rectangle {
                            radius: 6
                            color: toggleButton.hovered ? Theme.lightFill : "transparent"
                        }
                    }
                ]
            }
            // A check box made from the plain button: Qt Quick 6.4's CheckBox touches its
            // accessibility properties in its constructor, which loses an allocation whenever
            // assistive technology is on.
            T.AbstractButton {
                id: remember
                objectName: "rememberBox"
                text: page.v.rememberLabel
                checkable: true
                checked: page.rememberLogin
                enabled: page.v.formEnabled
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                padding: 0
                implicitWidth: Math.max(implicitIndicatorWidth, implicitContentWidth) + leftPadding + rightPadding
                implicitHeight: Math.max(implicitIndicatorHeight, implicitContentHeight) + topPadding + bottomPadding
                onToggled: page.rememberLogin = checked
                Accessible.role: Accessible.CheckBox
                Accessible.name: text
                // Qt Quick 6.4 would flip checked itself, past onToggled and the binding.
                Accessible.onToggleAction: if (enabled) { toggle(); toggled() }
                Accessible.onPressAction: if (enabled) { toggle(); toggled() }
                indicator: Rectangle {
                    x: remember.leftPadding
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 18
                    implicitHeight: 18
                    radius: 4
                    color: remember.checked ? (remember.enabled ? Theme.ink : Theme.faint) : Theme.surface
                    border.width: remember.visualFocus ? 2 : 1
                    border.color: remember.checked || remember.visualFocus ? Theme.ink : Theme.faint
                    Icon {
                        anchors.centerIn: parent
                        visible: remember.checked
                        name: "check"
                        size: 14
                        stroke: 2.6
                        color: "white"
                    }
                }
                contentItem: KText {
                    leftPadding: remember.indicator.width + 8
                    verticalAlignment: Text.AlignVCenter
                    text: remember.text
                    color: remember.enabled ? Theme.ink : Theme.neutral
                }
            }
            KuvoButton {
                objectName: "loginButton"
                Layout.fillWidth: true
                text: page.v.loginText
                enabled: page.v.formEnabled
                onClicked: page.login()
            }
            KuvoButton {
                Layout.alignment: Qt.AlignHCenter
                kind: "link"
                text: page.v.registerLink
                fontSize: Theme.smallSize
                onClicked: page.actions.openWebsite(page.v.registerPath)
            }
        }

        ColumnLayout {
            objectName: "accountView"
            visible: !page.v.showLoginForm
            Layout.fillWidth: true
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Rectangle {
                    implicitWidth: 40
                    implicitHeight: 40
                    radius: 20
                    color: Theme.lightFill
                    Icon {
                        anchors.centerIn: parent
                        name: "person"
                        size: 20
                        color: Theme.ink
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    KElidedText {
                        objectName: "accountEmail"
                        Layout.fillWidth: true
                        text: page.v.email
                        font.bold: true
                        font.pixelSize: Theme.mediumTitleSize
                    }
                    KText {
                        Layout.fillWidth: true
                        text: page.v.userCaption
                        font.pixelSize: Theme.smallSize
                        color: Theme.neutral
                        elide: Text.ElideRight
                    }
                }
            }
            KuvoDivider {
                Layout.topMargin: 16
                Layout.bottomMargin: 4
            }
            // Rows stay while the details are refreshed, so a selection in a value survives.
            Repeater {
                model: KeyedListModel {
                    keyField: "label"
                    items: page.v.details
                }
                KuvoDetailRow {
                    required property var item
                    objectName: "detail:" + item.label
                    label: item.label
                    value: item.value
                    isLast: item.isLast
                }
            }
            Flow {
                Layout.fillWidth: true
                Layout.topMargin: 16
                spacing: 10
                KuvoButton {
                    kind: "outlined"
                    iconName: "external"
                    text: page.v.dashboardText
                    onClicked: page.actions.openWebsite(page.v.dashboardPath)
                }
                KuvoButton {
                    objectName: "logoutButton"
                    kind: "outlined"
                    text: page.v.logoutText
                    enabled: page.v.logoutEnabled
                    onClicked: page.logout()
                }
            }
        }
    }

    PolicyLinks {
        links: page.v.policyLinks
        supportLine: page.v.supportLine
        actions: page.actions
    }

    Dialog {
        id: logoutDialog
        objectName: "logoutDialog"

        property bool confirmed: false

        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(400, (parent ? parent.width : 400) - 48)
        padding: 24
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onAboutToShow: confirmed = false
        // Reported once per opening, also when the page goes away with the dialog open.
        property bool reported: false
        function report(open) {
            if (open === reported)
                return
            reported = open
            if (open)
                page.prompt.overlayOpened()
            else
                page.prompt.overlayClosed()
        }
        Component.onDestruction: report(false)

        onOpened: report(true)
        onClosed: {
            report(false)
            if (!confirmed || page.loggingOut)
                return
            page.loggingOut = true
            page.actions.logout()
        }

        background: Rectangle {
            radius: 12
            color: Theme.surface
        }
        header: null
        contentItem: ColumnLayout {
            spacing: 12
            KText {
                text: page.v.logoutDialogTitle
                font.pixelSize: Theme.largeTitleSize
                font.bold: true
            }
            KText {
                Layout.fillWidth: true
                text: page.v.logoutDialogText
                wrapMode: Text.Wrap
                color: Theme.slate
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                spacing: 8
                KuvoButton {
                    objectName: "logoutCancel"
                    kind: "text"
                    text: page.v.logoutDialogCancel
                    onClicked: logoutDialog.close()
                }
                KuvoButton {
                    objectName: "logoutConfirm"
                    kind: "filled"
                    fillColor: Theme.danger
                    text: page.v.logoutDialogConfirm
                    onClicked: {
                        logoutDialog.confirmed = true
                        logoutDialog.close()
                    }
                }
            }
        }
    }
}
