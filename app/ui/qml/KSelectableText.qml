import QtQuick

// Read-only text the user can select and copy, e.g. to quote a message to support.
TextEdit {
    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    activeFocusOnPress: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize
    color: Theme.ink
    selectionColor: Theme.hairline
    selectedTextColor: Theme.ink
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    // Empty, it has nothing to read and is no stop for a screen reader.
    Accessible.ignored: text === ""
}
