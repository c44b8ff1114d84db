import QtQuick
import QtQuick.Layouts
import Kuvo

// The policy links in their row order and the support address under them.
ColumnLayout {
    id: policy

    property var links: []
    property string supportLine
    required property UiActions actions

    Layout.fillWidth: true
    spacing: 4

    Flow {
        Layout.fillWidth: true
        Layout.leftMargin: -8
        spacing: 4
        Repeater {
            model: policy.links
            KuvoButton {
                required property var modelData
                objectName: "link:" + modelData.text
                kind: "text"
                text: modelData.text
                onClicked: policy.actions.openWebsite(modelData.path)
            }
        }
    }
    KSelectableText {
        Layout.fillWidth: true
        text: policy.supportLine
        color: Theme.neutral
        font.pixelSize: Theme.smallSize
    }
}
