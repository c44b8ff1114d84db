import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Kuvo

// The modal offer of a new release; opened and closed by the prompt driver.
Dialog {
    id: dialog
    objectName: "updateDialog"

    required property UpdatePromptDriver prompt
    property var view: ({})
    property bool download: false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 24
    width: Math.min(460 + 2 * padding, parent ? parent.width - 32 : 508)
    height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    header: null

    onClosed: prompt.promptClosed(download)

    Connections {
        target: dialog.prompt
        function onShowPrompt(view) {
            dialog.view = view
            dialog.download = false
            dialog.contentItem.active = true
            dialog.open()
        }
        function onClosePrompt() {
            dialog.close()
        }
    }

    background: Rectangle {
        radius: 12
        color: Theme.surface
    }

    // Built at the first offer: most runs never show it, and the window's first frame should
    // not wait for it.
    contentItem: Loader {
        active: false
        sourceComponent: Flickable {
            implicitHeight: body.implicitHeight
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                Accessible.name: dialog.view.title ?? ""
            }

            ColumnLayout {
                id: body
                width: parent.width
                spacing: 6

                KText {
                    Layout.fillWidth: true
                    text: dialog.view.title ?? ""
                    font.pixelSize: Theme.largeTitleSize
                    font.bold: true
                    wrapMode: Text.Wrap
                    Layout.bottomMargin: 6
                }
                KText {
                    text: dialog.view.currentVersionLine ?? ""
                    color: Theme.slate
                }
                KText {
                    text: dialog.view.newVersionLine ?? ""
                    color: Theme.slate
                }
                KText {
                    text: dialog.view.releasedLine ?? ""
                    color: Theme.slate
                }
                KuvoDivider {
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                }
                KSelectableText {
                    Layout.fillWidth: true
                    text: dialog.view.notes ?? ""
                }
                KText {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    text: dialog.view.hint ?? ""
                    font.pixelSize: Theme.smallSize
                    color: Theme.neutral
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Layout.topMargin: 12
                    spacing: 8
                    KuvoButton {
                        objectName: "laterButton"
                        kind: "text"
                        text: dialog.view.laterText ?? ""
                        onClicked: dialog.close()
                    }
                    KuvoButton {
                        objectName: "downloadButton"
                        kind: "filled"
                        text: dialog.view.downloadText ?? ""
                        onClicked: {
                            dialog.download = true
                            dialog.close()
                        }
                    }
                }
            }
        }
    }
}
