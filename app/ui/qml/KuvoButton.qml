import QtQuick
import QtQuick.Controls.Basic

// The client's buttons: filled (ink), outlined, text and link kinds, with an optional line icon
// or a spinner in its place.
Button {
    id: button

    // "filled", "outlined", "text" or "link"
    property string kind: "filled"
    property string iconName: ""
    property bool busy: false
    property color fillColor: Theme.ink
    property color textColor: kind === "filled" ? "white" : (kind === "text" ? Theme.slate : Theme.ink)
    property color outlineColor: Theme.hairline
    property color disabledTextColor: kind === "filled" ? "white" : Theme.faint
    // Spinners keep the ink colour even though a busy button is disabled.
    property color spinnerColor: Theme.ink
    property int fontSize: Theme.labelSize
    property int fontWeight: Font.Medium

    readonly property bool compact: kind === "text" || kind === "link"
    readonly property color shownTextColor: enabled ? textColor : disabledTextColor

    implicitHeight: compact ? Math.max(30, implicitContentHeight + topPadding + bottomPadding) : Theme.buttonHeight
    leftPadding: compact ? 8 : 18
    rightPadding: compact ? 8 : 18
    topPadding: 4
    bottomPadding: 4
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    font.family: Theme.fontFamily
    font.pixelSize: fontSize
    font.weight: fontWeight

    Accessible.role: Accessible.Button
    Accessible.name: text
    // Assistive technology's press, which Qt Quick 6.4 advertises but does not carry out.
    Accessible.onPressAction: if (enabled) clicked()

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Item {
                visible: button.iconName !== "" || button.busy
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                Icon {
                    anchors.fill: parent
                    visible: !button.busy
                    name: button.iconName
                    color: button.shownTextColor
                    size: 16
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    padding: 0
                    visible: button.busy
                    running: button.busy
                    palette.dark: button.spinnerColor
                }
            }
            KText {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font: button.font
                color: button.shownTextColor
                elide: Text.ElideRight
            }
        }
    }

    background: Rectangle {
        implicitHeight: button.compact ? 30 : Theme.buttonHeight
        radius: Theme.controlRadius
        color: {
            if (button.kind === "filled")
                return button.enabled ? (button.down ? Qt.lighter(button.fillColor, 1.4)
                                        : button.hovered ? Qt.lighter(button.fillColor, 1.25)
                                        : button.fillColor)
                                      : Theme.tint(button.fillColor, 0.35)
            if (button.enabled && (button.hovered || button.down))
                return Theme.tint(button.textColor, button.down ? 0.1 : 0.06)
            return button.kind === "outlined" ? Theme.surface : "transparent"
        }
        border.width: button.visualFocus ? 2 : (button.kind === "outlined" ? 1 : 0)
        border.color: button.visualFocus ? Theme.ink : button.outlineColor
    }
}
