import QtQuick

// A small pill with a status word in its colour.
Rectangle {
    id: badge

    property string label
    property color badgeColor: Theme.neutral

    implicitWidth: text.implicitWidth + 16
    implicitHeight: text.implicitHeight + 6
    radius: 5
    color: Theme.tint(badgeColor, 0.08)
    border.color: Theme.tint(badgeColor, 0.2)
    border.width: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    KElidedText {
        id: text
        anchors.centerIn: parent
        width: Math.min(implicitWidth, badge.width - 16)
        text: badge.label
        color: badge.badgeColor
        font.pixelSize: Theme.badgeSize
        font.weight: Font.Medium
    }
}
