import QtQuick

// Text in the client's font; body size and ink colour unless told otherwise. Body and small
// text take lines of one and a half times their size; larger type keeps the font's own.
Text {
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize
    color: Theme.ink
    lineHeightMode: font.pixelSize <= Theme.bodySize ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: font.pixelSize <= Theme.bodySize ? Math.round(font.pixelSize * 1.5) : 1.0
}
