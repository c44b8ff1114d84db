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
    x: 10
    y: 10
    width: 1100
    height: 760
    // The narrowest window whose cards still hold every line: below it the connection card's
    // fixed-width parts (main buttons, the time lines) no longer fit.
    minimumWidth: 460
    minimumHeight: 360
    visible: false
    color: Theme.pageBackground
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize
    // The colour scheme, for the parts of Qt's controls that the client does not draw itself.
    palette.window: Theme.pageBackground
    palette.windowText: Theme.ink
    palette.base: Theme.surface
    palette.alternateBase: Theme.pageBackground
    palette.text: Theme.ink
    palette.button: Theme.surface
    palette.buttonText: Theme.ink
    palette.brightText: "white"
    palette.highlight: Theme.ink
    palette.highlightedText: "white"
    palette.placeholderText: Theme.faint
    palette.toolTipBase: Theme.ink
    palette.toolTipText: "white"
    palette.link: Theme.ink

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
