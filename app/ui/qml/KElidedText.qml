import QtQuick
import QtQuick.Controls.Basic

// One line of text that may come from the user or the service: cut with an ellipsis when it is
// wider than its place, the whole of it shown on hover then, and always given whole to assistive
// technology.
KText {
    id: label

    elide: Text.ElideRight
    maximumLineCount: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    // Empty, it has nothing to read and is no stop for a screen reader.
    Accessible.ignored: text === ""

    HoverHandler {
        id: hover
    }
    ToolTip {
        objectName: "fullText"
        text: label.text
        visible: hover.hovered && label.truncated
        delay: 500
    }
}
