import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kuvo

// The first page: the connection's state, the line picker and the one main action.
KuvoPage {
    id: page

    required property UiState ui
    required property UiActions actions
    required property UpdatePromptDriver prompt
    readonly property var v: ui.connection
    signal loginRequested()

    title: v.title
    subtitle: v.subtitle

    KuvoMessage {
        visible: page.v.showAdminWarning
        live: page.presented
        message: page.v.adminWarning
        tone: page.v.adminWarningTone
        toneColor: page.v.adminWarningToneColor
    }

    KuvoCard {
        inset: 28
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 92
            implicitHeight: 92
            radius: 46
            color: page.v.emblemFill
            border.color: page.v.emblemOutline
            border.width: 1
            BusyIndicator {
                anchors.centerIn: parent
                width: 40
                height: 40
                running: page.v.emblemBusy
                visible: page.v.emblemBusy
                palette.dark: Theme.accent
            }
            Icon {
                anchors.centerIn: parent
                visible: !page.v.emblemBusy
                name: "power"
                size: 38
                stroke: 2
                color: page.v.emblemIconColor
            }
        }

        // As wide as the dot and the word, centred, never wider than the card: the word is cut
        // only when the card is narrower than it.
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            Layout.maximumWidth: parent.width
            Layout.topMargin: 16
            spacing: 8
            Rectangle {
                visible: page.v.showConnectedDot
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: Theme.success
            }
            KElidedText {
                objectName: "statusWord"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: page.v.statusWord
                font.pixelSize: 18
                font.bold: true
                // Announced when it changes: whoever pressed the main button hears the result
                // where the focus stays.
                Accessible.role: Accessible.Notification
                Accessible.ignored: !page.presented || text === ""
                LiveRegion.text: text
            }
        }
        KText {
            objectName: "statusLine"
            Layout.fillWidth: true
            Layout.topMargin: 6
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.v.statusLine
            font.pixelSize: Theme.smallSize
            color: Theme.neutral
        }
        KText {
            visible: page.v.showConnectedAt
            Layout.fillWidth: true
            Layout.topMargin: 4
            horizontalAlignment: Text.AlignHCenter
            text: page.v.connectedAtLine
            font.pixelSize: Theme.smallSize
            color: Theme.faint
        }

        // Live traffic: the last second's rates and this connection's totals.
        ColumnLayout {
            id: traffic
            objectName: "traffic"
            readonly property var t: page.ui.traffic
            visible: t.visible === true
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.topMargin: 14
            spacing: 4
            Accessible.role: Accessible.StaticText
            Accessible.name: t.accessibleName ?? ""
            // Nothing to read while there are no figures.
            Accessible.ignored: !visible

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                KText {
                    text: "↑ " + (traffic.t.uploadLabel ?? "")
                    font.pixelSize: Theme.smallSize
                    color: Theme.neutral
                }
                KText {
                    objectName: "uploadRate"
                    text: traffic.t.uploadRate ?? ""
                    font.pixelSize: Theme.smallSize
                    font.weight: Font.DemiBold
                }
                Item { implicitWidth: 20 }
                KText {
                    text: "↓ " + (traffic.t.downloadLabel ?? "")
                    font.pixelSize: Theme.smallSize
                    color: Theme.neutral
                }
                KText {
                    objectName: "downloadRate"
                    text: traffic.t.downloadRate ?? ""
                    font.pixelSize: Theme.smallSize
                    font.weight: Font.DemiBold
                }
            }
            KText {
                objectName: "trafficTotals"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: traffic.t.totalsLine ?? ""
                font.pixelSize: Theme.smallSize
                color: Theme.faint
            }
        }

        NodeSelector {
            objectName: "nodeSelector"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 22
            Layout.fillWidth: true
            Layout.maximumWidth: 380
            ui: page.ui
            prompt: page.prompt
            view: page.v.selector
            onSelected: tag => page.actions.chooseNode(tag)
            onOpened: page.actions.measureLatencies()
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            spacing: 10
            KuvoButton {
                objectName: "mainButton"
                width: 170
                readonly property bool stop: page.v.mainButton === "disconnect"
                kind: stop ? "outlined" : "filled"
                iconName: stop ? "stop" : "power"
                text: page.v.mainButtonText
                enabled: page.v.mainButtonEnabled
                textColor: stop ? Theme.danger : "white"
                outlineColor: stop ? Theme.dangerOutline : Theme.hairline
                disabledTextColor: stop ? Theme.tint(Theme.danger, 0.5) : "white"
                onClicked: stop ? page.actions.disconnectLine() : page.actions.connectLine()
            }
            KuvoButton {
                objectName: "cancelButton"
                visible: page.v.showCancel
                kind: "outlined"
                text: page.v.cancelText
                onClicked: page.actions.disconnectLine()
            }
        }

        Row {
            visible: page.v.footer === "loginPrompt"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            spacing: 2
            KText {
                anchors.verticalCenter: parent.verticalCenter
                text: page.v.loginLine
                font.pixelSize: Theme.smallSize
                color: Theme.neutral
            }
            KuvoButton {
                objectName: "loginLink"
                anchors.verticalCenter: parent.verticalCenter
                kind: "link"
                text: page.v.loginLink
                textColor: Theme.accentDark
                fontSize: Theme.smallSize
                fontWeight: Font.DemiBold
                onClicked: page.loginRequested()
            }
        }
        KuvoButton {
            objectName: "refreshLink"
            visible: page.v.footer === "refreshLink"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            kind: "link"
            iconName: "refresh"
            text: page.v.refreshText
            enabled: page.v.refreshEnabled
            textColor: page.v.refreshColor
            disabledTextColor: page.v.refreshColor
            fontSize: Theme.smallSize
            onClicked: page.actions.refreshNodes()
        }

        ColumnLayout {
            visible: page.v.showTimes
            Layout.fillWidth: true
            Layout.topMargin: 14
            spacing: 2
            KText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.v.authorizationCheckedLine
                font.pixelSize: Theme.smallSize
                color: Theme.faint
            }
            KText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.v.nodesDownloadedLine
                font.pixelSize: Theme.smallSize
                color: Theme.faint
            }
        }
    }

    MessageList {
        messages: page.v.messages
        actions: page.actions
        live: page.presented
    }
}
