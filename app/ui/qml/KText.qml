import QtQuick

// Text in the client's font; body size and ink colour unless told otherwise.
Text {
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize
    color: Theme.ink
    lineHeight: 1.0
}
