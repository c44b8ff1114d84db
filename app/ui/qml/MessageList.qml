import QtQuick
import QtQuick.Layouts
import Kuvo

// The message bars a view lists under or above its card, with their buttons wired. A bar keeps
// its delegate while the view is rebuilt (by the key the view gives it), so a focused button or
// a selection in its text survives the refresh.
ColumnLayout {
    id: list

    property var messages: []
    required property UiActions actions
    // Whether the bars speak (see KuvoPage.presented).
    property bool live: true

    Layout.fillWidth: true
    spacing: Theme.pageGap
    visible: bars.count > 0

    KeyedListModel {
        id: bars
        keyField: "key"
        items: list.messages
    }

    Repeater {
        objectName: "messageRepeater"
        model: bars
        KuvoMessage {
            required property var item
            objectName: "message:" + item.action
            live: list.live
            message: item.text
            tone: item.tone
            toneColor: item.toneColor
            actionText: item.action === "none" ? "" : item.actionText
            actionEnabled: item.actionEnabled
            onActionTriggered: {
                if (item.action === "retrySessionCleanup")
                    list.actions.retrySavedSessionCleanup()
                else if (item.action === "openDownloadPage")
                    list.actions.openWebsite(item.actionPath)
            }
        }
    }
}
