import QtQuick
import QtQuick.Layouts

// A white panel across the full width, rounded, with a thin border and a faint shadow.
Item {
    id: card

    property real inset: 24
    property alias spacing: body.spacing
    default property alias content: body.data

    Layout.fillWidth: true
    implicitHeight: body.implicitHeight + 2 * inset

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: -2
        radius: Theme.cardRadius + 1
        color: Theme.tint(Theme.ink, 0.04)
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.cardRadius
        color: Theme.surface
        border.color: Theme.hairline
        border.width: 1
    }
    ColumnLayout {
        id: body
        objectName: "cardBody"
        x: card.inset
        y: card.inset
        width: card.width - 2 * card.inset
        spacing: 0
    }
}
