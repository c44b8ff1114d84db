import QtQuick
import QtQuick.Controls.Basic

// One entry of the navigation rail; in the narrow rail only its icon is drawn.
AbstractButton {
    id: item

    required property var entry

    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    text: entry.label

    Accessible.role: Accessible.Button
    Accessible.name: entry.label
    Accessible.selectable: true
    Accessible.selected: entry.selected
    Accessible.onPressAction: if (enabled) clicked()

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: Theme.controlRadius
        color: item.entry.selected || item.hovered ? Theme.lightFill : "transparent"
        border.width: item.visualFocus ? 2 : 0
        border.color: Theme.ink
    }

    contentItem: Item {
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: item.entry.showLabel ? 12 : (parent.width - width) / 2
            spacing: 10
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: item.entry.icon
                color: item.entry.foreground
                size: 18
            }
            KText {
                anchors.verticalCenter: parent.verticalCenter
                visible: item.entry.showLabel
                text: item.entry.label
                color: item.entry.foreground
                font.pixelSize: Theme.mediumTitleSize
                font.weight: item.entry.semiBold ? Font.DemiBold : Font.Normal
            }
        }
    }
}
