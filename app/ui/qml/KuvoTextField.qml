import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A dense, white, outlined text field with a leading icon and its validation message under it.
ColumnLayout {
    id: wrapper

    property string iconName
    property string placeholder
    property string errorText: ""
    property alias field: input
    property alias text: input.text
    property alias trailing: trailingSlot.data

    Layout.fillWidth: true
    spacing: 4

    // The trailing slot sits beside the field, not in it, so it stays usable when the field is
    // disabled.
    Item {
        Layout.fillWidth: true
        implicitHeight: 40

        TextField {
            id: input
            anchors.fill: parent
            leftPadding: 38
            rightPadding: trailingSlot.children.length > 0 ? 40 : 12
            placeholderText: wrapper.placeholder
            placeholderTextColor: Theme.faint
            color: enabled ? Theme.ink : Theme.neutral
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            selectByMouse: true
            Accessible.name: wrapper.placeholder
            // Qt's AT-SPI bridge gives a password field no name, only its description: the
            // label goes there too while the characters are hidden.
            Accessible.description: [echoMode === TextInput.Normal ? "" : wrapper.placeholder,
                                     wrapper.errorText].filter(text => text !== "").join("，")

            background: Rectangle {
                radius: Theme.controlRadius
                color: Theme.surface
                border.width: input.activeFocus ? 1.2 : 1
                border.color: wrapper.errorText !== "" ? Theme.danger
                              : input.activeFocus ? Theme.ink : Theme.hairline
            }

            Icon {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                name: wrapper.iconName
                size: 16
                color: Theme.neutral
            }
        }
        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }
    KText {
        objectName: "errorText"
        visible: wrapper.errorText !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 4
        text: wrapper.errorText
        color: Theme.danger
        font.pixelSize: Theme.smallSize
        wrapMode: Text.Wrap
    }
}
