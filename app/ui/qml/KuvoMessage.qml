import QtQuick
import QtQuick.Layouts
import Kuvo

// A message bar: tone icon, selectable text and, when given, a button at its right end. The
// colour is the view's (its tone decision); the bar only draws it.
Item {
    id: bar

    property string message
    // "info", "warning" or "error": the icon's name.
    property string tone: "info"
    required property color toneColor
    property string actionText: ""
    property bool actionEnabled: true
    // Whether the bar speaks: a notification to assistive technology, read out when it appears
    // and when its text changes. While its page comes in, only its text and button are there.
    property bool live: true
    signal actionTriggered()

    readonly property int stripeWidth: 3
    readonly property int cornerRadius: 8

    Layout.fillWidth: true
    implicitHeight: Math.max(row.implicitHeight + 24, 44)
    Accessible.role: Accessible.Notification
    Accessible.name: message
    Accessible.ignored: !live
    LiveRegion.text: message

    Rectangle {
        objectName: "messageCard"
        anchors.fill: parent
        radius: bar.cornerRadius
        color: Theme.surface
        border.color: Theme.hairline
        border.width: 1
    }
    // A band of the card's own rounded outline, so the stripe follows its corners and nothing
    // of it shows beyond them.
    Item {
        objectName: "messageStripe"
        width: bar.stripeWidth
        height: parent.height
        clip: true
        Rectangle {
            width: 2 * bar.cornerRadius
            height: parent.height
            radius: bar.cornerRadius
            color: bar.toneColor
        }
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: bar.actionText !== "" ? 8 : 14
        spacing: 10

        // The icon sits on the text's first line, wherever the button puts the text.
        Item {
            Layout.fillWidth: true
            implicitHeight: messageText.implicitHeight
            Icon {
                id: toneIcon
                objectName: "messageIcon"
                y: Math.round((messageText.positionToRectangle(0).height - height) / 2)
                name: bar.tone
                color: bar.toneColor
                size: 16
            }
            KSelectableText {
                id: messageText
                objectName: "messageText"
                x: toneIcon.width + 10
                width: parent.width - x
                text: bar.message
            }
        }
        KuvoButton {
            objectName: "messageAction"
            visible: bar.actionText !== ""
            // A bar without an action has no button, also for assistive technology.
            Accessible.ignored: bar.actionText === ""
            kind: "text"
            text: bar.actionText
            enabled: bar.actionEnabled
            onClicked: bar.actionTriggered()
        }
    }
}
