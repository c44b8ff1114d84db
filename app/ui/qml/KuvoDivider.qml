import QtQuick
import QtQuick.Layouts

Rectangle {
    Layout.fillWidth: true
    Layout.topMargin: 14
    Layout.bottomMargin: 14
    implicitHeight: 1
    color: Theme.separator
}
