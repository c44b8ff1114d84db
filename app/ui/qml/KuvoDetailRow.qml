import QtQuick
import QtQuick.Layouts

// One label/value line; the labels share a fixed column so consecutive values line up. A value
// longer than its column wraps there.
Item {
    id: row

    property string label
    property string value
    property bool isLast: false

    Layout.fillWidth: true
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight) + 20

    KText {
        id: labelText
        y: 10
        width: 130
        text: row.label
        color: Theme.neutral
        elide: Text.ElideRight
    }
    KSelectableText {
        id: valueText
        objectName: "detailValue"
        x: 130
        y: 10
        width: row.width - 130
        text: row.value
        Accessible.name: row.label + " " + row.value
    }
    Rectangle {
        visible: !row.isLast
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.separator
    }
}
