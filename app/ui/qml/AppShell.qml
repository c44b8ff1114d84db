import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kuvo

// The navigation rail beside the selected page; pages cross-fade when the selection changes.
Item {
    id: shell

    required property UiState ui
    required property UiActions actions
    required property UpdatePromptDriver prompt
    property int selectedIndex: 0
    readonly property var view: ui.shell(width, selectedIndex)
    // The first page is built with the shell. The others, and the types only they use, load
    // when first shown, so the window's first frame waits for none of them.
    readonly property var laterPages: [
        null,
        { file: "PlanPage.qml", name: "planPage" },
        { file: "AccountPage.qml", name: "accountPage", prompt: true },
        { file: "SettingsPage.qml", name: "settingsPage" },
    ]
    property var laterComponents: []

    function showPage(index) {
        const later = laterPages[index]
        if (!later)
            return stack.replace(null, connectionPage)
        if (!laterComponents[index])
            laterComponents[index] = Qt.createComponent(later.file)
        const properties = { objectName: later.name, ui: shell.ui, actions: shell.actions }
        if (later.prompt)
            properties.prompt = shell.prompt
        const page = stack.replace(null, laterComponents[index], properties)
        if (page && page.loginRequested)
            page.loginRequested.connect(shell.requestLogin)
        return page
    }

    function requestLogin() {
        shell.selectedIndex = shell.view.loginPageIndex
    }

    onSelectedIndexChanged: {
        // Asked afresh: the view binding may not have seen the new index yet.
        if (ui.shell(width, selectedIndex).showPage)
            showPage(selectedIndex)
        else
            stack.clear()
        prompt.queue()
    }

    Rectangle {
        id: rail
        width: shell.view.railWidth
        height: parent.height
        color: Theme.surface

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.hairline
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.rightMargin: 1
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 72
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: shell.view.brandCentered ? (parent.width - width) / 2 : 24
                    KText {
                        text: shell.view.brand
                        font.pixelSize: 22
                        font.bold: true
                        font.letterSpacing: -0.5
                    }
                    KText {
                        text: "."
                        color: Theme.accent
                        font.pixelSize: 22
                        font.bold: true
                    }
                }
                // The window's title names the client; the logo is drawn, not read.
                Accessible.ignored: true
            }

            Repeater {
                model: shell.view.entries
                NavItem {
                    required property var modelData
                    objectName: "nav:" + modelData.label
                    entry: modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    Layout.bottomMargin: 4
                    onClicked: shell.selectedIndex = modelData.index
                }
            }

            Item {
                Layout.fillHeight: true
            }

            Rectangle {
                visible: shell.view.showTrayStatus
                Layout.fillWidth: true
                Layout.margins: 12
                implicitHeight: 34
                radius: Theme.controlRadius
                color: Theme.pageBackground
                border.color: Theme.hairline
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 6
                    Icon {
                        name: "shield"
                        size: 14
                        color: Theme.success
                    }
                    KText {
                        Layout.fillWidth: true
                        text: shell.view.trayStatus
                        font.pixelSize: Theme.smallSize
                        color: Theme.neutral
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    StackView {
        id: stack
        anchors.left: rail.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        initialItem: connectionPage

        replaceEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.fadeMs }
        }
        replaceExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.fadeMs }
        }
    }

    Component {
        id: connectionPage
        ConnectionPage {
            objectName: "connectionPage"
            ui: shell.ui
            actions: shell.actions
            prompt: shell.prompt
            onLoginRequested: shell.requestLogin()
        }
    }
}
