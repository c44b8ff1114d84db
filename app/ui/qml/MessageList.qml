import QtQuick
import QtQuick.Layouts
import Kuvo

// The message bars a view lists under or above its card, with their buttons wired.
ColumnLayout {
    id: list

    property var messages: []
    required property UiActions actions

    Layout.fillWidth: true
    spacing: Theme.pageGap
    visible: repeater.count > 0

    Repeater {
        id: repeater
        model: list.messages
        KuvoMessage {
            required property var modelData
            objectName: "message:" + modelData.action
            message: modelData.text
            tone: modelData.tone
            toneColor: modelData.toneColor
            actionText: modelData.action === "none" ? "" : modelData.actionText
            actionEnabled: modelData.actionEnabled
            onActionTriggered: {
                if (modelData.action === "retrySessionCleanup")
                    list.actions.retrySavedSessionCleanup()
                else if (modelData.action === "openDownloadPage")
                    list.actions.openWebsite("/download")
            }
        }
    }
}
