import QtQuick
import QtQuick.Layouts

// A message bar: tone icon, selectable text and, when given, a button at its right end.
Item {
    id: bar

    property string message
    // "info", "warning" or "error"
    property string tone: "info"
    property color toneColor: tone === "error" ? Theme.danger
                              : tone === "warning" ? Theme.accent : Theme.slate
    property string actionText: ""
    property bool actionEnabled: true
    signal actionTriggered()

    Layout.fillWidth: true
    implicitHeight: Math.max(row.implicitHeight + 24, 44)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.surface
        border.color: Theme.hairline
        border.width: 1
    }
    // The stripe follows the bar's rounded left edge.
    Rectangle {
        x: 0
        width: 8
        height: parent.height
        radius: 8
        color: bar.toneColor
    }
    Rectangle {
        x: 3
        y: 1
        width: 6
        height: parent.height - 2
        color: Theme.surface
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: bar.actionText !== "" ? 8 : 14
        spacing: 10
        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            name: bar.tone
            color: bar.toneColor
            size: 16
        }
        KSelectableText {
            Layout.fillWidth: true
            text: bar.message
        }
        KuvoButton {
            objectName: "messageAction"
            visible: bar.actionText !== ""
            kind: "text"
            text: bar.actionText
            enabled: bar.actionEnabled
            onClicked: bar.actionTriggered()
        }
    }
}
