import QtQuick
import QtQuick.Layouts
import Kuvo

// The second page: the current plan, its traffic and term.
KuvoPage {
    id: page

    required property UiState ui
    required property UiActions actions
    readonly property var v: ui.plan
    signal loginRequested()

    title: v.title
    subtitle: v.subtitle

    headerActions: [
        KuvoButton {
            objectName: "syncButton"
            visible: page.v.showSync
            kind: "outlined"
            iconName: "refresh"
            text: page.v.syncText
            enabled: page.v.syncEnabled
            onClicked: page.actions.refreshAccount()
        }
    ]

    MessageList {
        messages: page.v.messages
        actions: page.actions
    }

    KuvoCard {
        inset: 24

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            KText {
                Layout.fillWidth: true
                text: page.v.planName
                font.pixelSize: Theme.largeTitleSize
                font.bold: true
                elide: Text.ElideRight
            }
            KuvoBadge {
                label: page.v.badgeText
                badgeColor: page.v.badgeColor
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 20
            spacing: 0
            Repeater {
                model: page.v.tiles
                Item {
                    id: tile
                    required property var modelData
                    required property int index
                    objectName: "tile:" + modelData.label
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: tileColumn.implicitHeight
                    Rectangle {
                        visible: tile.index > 0
                        width: 1
                        height: parent.height
                        color: Theme.hairline
                    }
                    ColumnLayout {
                        id: tileColumn
                        x: tile.index > 0 ? 16 : 0
                        width: parent.width - x - 8
                        spacing: 4
                        KText {
                            Layout.fillWidth: true
                            text: tile.modelData.label
                            font.pixelSize: Theme.smallSize
                            color: Theme.neutral
                            elide: Text.ElideRight
                        }
                        KText {
                            objectName: "tileValue"
                            Layout.fillWidth: true
                            text: tile.modelData.value
                            font.pixelSize: 15
                            font.bold: true
                            color: tile.modelData.valueColor
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
            }
        }

        ColumnLayout {
            visible: page.v.showUsage
            Layout.fillWidth: true
            Layout.topMargin: 20
            spacing: 8
            Rectangle {
                objectName: "usageBar"
                Layout.fillWidth: true
                implicitHeight: 4
                radius: 2
                color: Theme.lightFill
                Accessible.role: Accessible.ProgressBar
                Accessible.name: page.v.usedPercentText
                Rectangle {
                    objectName: "usageFill"
                    width: parent.width * page.v.usedFraction
                    height: parent.height
                    radius: 2
                    color: Theme.ink
                }
            }
            RowLayout {
                Layout.fillWidth: true
                KText {
                    objectName: "usedPercent"
                    Layout.fillWidth: true
                    text: page.v.usedPercentText
                    font.pixelSize: Theme.smallSize
                    color: Theme.neutral
                }
                KText {
                    visible: page.v.showObservedAt
                    text: page.v.observedAtText
                    font.pixelSize: Theme.smallSize
                    color: Theme.neutral
                }
            }
        }

        KuvoDivider {
            Layout.topMargin: 20
            Layout.bottomMargin: 16
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            KText {
                Layout.fillWidth: true
                text: page.v.footerText
                font.pixelSize: Theme.smallSize
                color: Theme.neutral
                wrapMode: Text.Wrap
            }
            KuvoButton {
                objectName: "footerButton"
                readonly property bool toLogin: page.v.footerAction === "goToLogin"
                kind: toLogin ? "filled" : "outlined"
                iconName: toLogin ? "" : "external"
                text: page.v.footerButtonText
                onClicked: toLogin ? page.loginRequested() : page.actions.openWebsite(page.v.footerPath)
            }
        }
    }
}
