import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The frame of a page: a title line, then the children stacked with a fixed gap, at most 820
// wide and centred; the page scrolls when it is taller than the window.
Flickable {
    id: page

    property string title
    property string subtitle
    default property alias content: children_.data
    property alias headerActions: actionRow.data
    // In its place in the shell and no longer coming in: from now on a change on the page is
    // news. Its live regions stay out of the accessibility tree until then, or the platform
    // would read every one of them out as the page appears.
    readonly property bool presented: StackView.status === StackView.Active

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 36 + 40
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        Accessible.name: page.title
    }

    ColumnLayout {
        id: column
        y: 36
        width: Math.min(820, page.width - 80)
        x: Math.max(40, (page.width - width) / 2)
        spacing: 18

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                KText {
                    Layout.fillWidth: true
                    text: page.title
                    font.pixelSize: Theme.headlineSize
                    font.bold: true
                    font.letterSpacing: -0.3
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                KText {
                    Layout.fillWidth: true
                    text: page.subtitle
                    font.pixelSize: Theme.smallSize
                    color: Theme.neutral
                    wrapMode: Text.Wrap
                }
            }
            Row {
                id: actionRow
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                visible: children.length > 0
                spacing: 8
            }
        }
        ColumnLayout {
            id: children_
            Layout.fillWidth: true
            spacing: Theme.pageGap
        }
    }
}
