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
        live: page.presented
    }

    KuvoCard {
        inset: 24

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            KElidedText {
                objectName: "planName"
                Layout.fillWidth: true
                text: page.v.planName
                font.pixelSize: Theme.largeTitleSize
                font.bold: true
            }
            KuvoBadge {
                objectName: "planStatus"
                // A status the client does not know is shown as the service sent it.
                Layout.maximumWidth: Math.max(96, parent.width * 0.4)
                label: page.v.badgeText
                badgeColor: page.v.badgeColor
            }
        }

        // The tiles share one row while each shows its value whole. A narrower card puts them
        // on two rows, the last tile taking the rest of its row, rather than cutting a date short.
        GridLayout {
            id: tileGrid
            objectName: "tiles"
            readonly property var naturalWidths: {
                const widths = []
                for (let i = 0; i < tileRepeater.count; ++i) {
                    const tile = tileRepeater.itemAt(i)
                    widths.push(tile ? tile.naturalWidth : 0)
                }
                return widths
            }
            function span(index, columns) {
                return index === naturalWidths.length - 1 ? columns - index % columns : 1
            }
            function fits(columns) {
                return naturalWidths.every((natural, index) =>
                    natural <= width * span(index, columns) / columns)
            }
            Layout.fillWidth: true
            Layout.topMargin: 20
            columns: fits(3) ? 3 : (fits(2) ? 2 : 1)
            columnSpacing: 0
            rowSpacing: 16
            Repeater {
                id: tileRepeater
                model: KeyedListModel {
                    keyField: "label"
                    items: page.v.tiles
                }
                Item {
                    id: tile
                    required property var item
                    required property int index
                    readonly property bool rowStart: tile.index % tileGrid.columns === 0
                    readonly property real naturalWidth:
                        Math.max(labelText.implicitWidth, valueText.implicitWidth) + 24
                    objectName: "tile:" + item.label
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.columnSpan: tileGrid.span(tile.index, tileGrid.columns)
                    implicitHeight: tileColumn.implicitHeight
                    Rectangle {
                        visible: !tile.rowStart
                        width: 1
                        height: parent.height
                        color: Theme.hairline
                    }
                    ColumnLayout {
                        id: tileColumn
                        x: tile.rowStart ? 0 : 16
                        width: parent.width - x - 8
                        spacing: 4
                        KText {
                            id: labelText
                            Layout.fillWidth: true
                            text: tile.item.label
                            font.pixelSize: Theme.smallSize
                            color: Theme.neutral
                            elide: Text.ElideRight
                        }
                        KElidedText {
                            id: valueText
                            objectName: "tileValue"
                            Layout.fillWidth: true
                            text: tile.item.value
                            font.pixelSize: 15
                            font.bold: true
                            color: tile.item.valueColor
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
