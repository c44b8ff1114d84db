import QtQuick
import QtQuick.Controls.Basic
import Kuvo

// The client's window. Created hidden; the host shows it when it is ready.
ApplicationWindow {
    id: window

    required property UiState ui
    required property UiActions actions
    required property UpdatePromptDriver prompt
    property alias selectedIndex: shell.selectedIndex

    title: "kuvo"
    width: 1100
    height: 760
    visible: false
    color: Theme.pageBackground
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize

    AppShell {
        id: shell
        anchors.fill: parent
        ui: window.ui
        actions: window.actions
        prompt: window.prompt
    }

    UpdateDialog {
        prompt: window.prompt
    }

    Component.onCompleted: prompt.attach(window)
}
