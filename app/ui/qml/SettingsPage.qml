import QtQuick
import QtQuick.Layouts
import Kuvo

// The fourth page: rights, closing and exiting, the version and update check, the privacy notes.
KuvoPage {
    id: page

    required property UiState ui
    required property UiActions actions
    readonly property var v: ui.settings

    title: v.title
    subtitle: v.subtitle

    MessageList {
        messages: page.v.messages
        actions: page.actions
        live: page.presented
    }

    KuvoCard {
        KText {
            text: page.v.rightsHeading
            font.pixelSize: Theme.largeTitleSize
            font.bold: true
            Layout.bottomMargin: 14
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                KText {
                    text: page.v.rightsLabel
                    font.pixelSize: Theme.mediumTitleSize
                    font.weight: Font.DemiBold
                }
                KText {
                    Layout.fillWidth: true
                    text: page.v.rightsCaption
                    font.pixelSize: Theme.smallSize
                    color: Theme.neutral
                    wrapMode: Text.Wrap
                }
            }
            KuvoBadge {
                objectName: "rightsBadge"
                label: page.v.rightsBadge
                badgeColor: page.v.rightsBadgeColor
            }
        }
        KuvoDivider {}
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                KText {
                    text: page.v.closeLabel
                    font.pixelSize: Theme.mediumTitleSize
                    font.weight: Font.DemiBold
                }
                KText {
                    Layout.fillWidth: true
                    text: page.v.closeCaption
                    font.pixelSize: Theme.smallSize
                    color: Theme.neutral
                    wrapMode: Text.Wrap
                }
            }
            KuvoBadge {
                label: page.v.closeBadge
                badgeColor: page.v.closeBadgeColor
            }
        }
        KuvoButton {
            objectName: "exitButton"
            Layout.topMargin: 18
            kind: "outlined"
            iconName: "power"
            text: page.v.exitText
            enabled: page.v.exitEnabled
            textColor: Theme.danger
            outlineColor: Theme.dangerOutline
            disabledTextColor: Theme.tint(Theme.danger, 0.5)
            onClicked: page.actions.exitClient()
        }
    }

    KuvoCard {
        KText {
            text: page.v.aboutHeading
            font.pixelSize: Theme.largeTitleSize
            font.bold: true
            Layout.bottomMargin: 4
        }
        KuvoDetailRow {
            label: page.v.versionLabel
            value: page.v.versionValue
            isLast: true
        }
        Flow {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 10
            KuvoButton {
                objectName: "checkButton"
                kind: "outlined"
                iconName: "update"
                busy: page.v.checkBusy
                text: page.v.checkText
                enabled: page.v.checkEnabled
                onClicked: page.actions.checkForUpdates()
            }
            KuvoButton {
                objectName: "downloadPageButton"
                visible: page.v.showDownloadPage
                kind: "outlined"
                iconName: "external"
                text: page.v.downloadPageText
                onClicked: page.actions.openWebsite(page.v.downloadPath)
            }
        }
        KText {
            objectName: "updateStatus"
            visible: page.v.showStatus
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: page.v.statusText
            wrapMode: Text.Wrap
            // The result of a check is announced where the focus stays, on the check button.
            Accessible.role: Accessible.Notification
            Accessible.ignored: !page.presented
            Accessible.name: text
            LiveRegion.text: text
        }
        KText {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: page.v.lastCheckLine
            font.pixelSize: Theme.smallSize
            color: Theme.neutral
        }
        KuvoMessage {
            objectName: "releaseMessage"
            visible: page.v.showAvailableRelease
            live: page.presented
            Layout.topMargin: 12
            message: page.v.availableRelease.text ?? ""
            tone: page.v.availableRelease.tone ?? "info"
            toneColor: page.v.availableRelease.toneColor ?? "transparent"
            actionText: page.v.availableRelease.actionText ?? ""
            actionEnabled: page.v.availableRelease.actionEnabled ?? false
            onActionTriggered: page.actions.openWebsite(page.v.availableRelease.actionPath)
        }
        KText {
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: page.v.updateNote
            font.pixelSize: Theme.smallSize
            color: Theme.neutral
            wrapMode: Text.Wrap
        }
    }

    KuvoCard {
        spacing: 10
        KText {
            text: page.v.privacyHeading
            font.pixelSize: Theme.largeTitleSize
            font.bold: true
            Layout.bottomMargin: 4
        }
        Repeater {
            model: page.v.privacyParagraphs
            KText {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                font.pixelSize: Theme.smallSize
                color: Theme.slate
                wrapMode: Text.Wrap
            }
        }
        PolicyLinks {
            Layout.topMargin: 4
            links: page.v.policyLinks
            supportLine: page.v.supportLine
            actions: page.actions
        }
    }
}
