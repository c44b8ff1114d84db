import QtQuick
import QtQuick.Controls.Basic
import Kuvo

// The line picker: a field-like box that opens a menu of the lines under it, or over it where the
// window has more room there.
FocusScope {
    id: selector

    required property UiState ui
    required property UpdatePromptDriver prompt
    // The connection view's selector part.
    property var view: ({})
    property bool menuOpen: false
    readonly property bool interactive: view.interactive === true
    readonly property var look: ui.selectorLook(interactive, hoverArea.containsMouse, activeFocus)
    signal selected(string tag)
    // The menu opened: a good moment to measure the lines' latency.
    signal opened()

    implicitHeight: 44
    // Disabled while it cannot be used: out of the Tab order, and assistive technology says so.
    enabled: interactive
    activeFocusOnTab: true

    // One button whose value is the chosen line. Qt Quick has no value for a button: the
    // description carries it on the AT-SPI bus, accessibleValue to platforms that read a value.
    readonly property string accessibleValue: view.text ?? ""
    Accessible.role: Accessible.Button
    Accessible.name: view.accessibleName ?? ""
    Accessible.description: accessibleValue
    Accessible.focusable: interactive
    Accessible.onPressAction: showMenu()

    Keys.onSpacePressed: showMenu()
    Keys.onReturnPressed: showMenu()
    Keys.onEnterPressed: showMenu()

    function showMenu() {
        if (menuOpen || !interactive || prompt.overlayOpen)
            return
        menu.choice = ""
        menuOpen = true
        menu.place()
        menu.open()
    }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: -2
        radius: 9
        color: Theme.tint(Theme.ink, 0.06)
        visible: selector.look.shadow
    }
    Rectangle {
        id: box
        anchors.fill: parent
        radius: Theme.controlRadius
        color: selector.look.fill
        border.color: selector.look.outline
        border.width: selector.look.outlineWidth
        Behavior on color { ColorAnimation { duration: Theme.lookMs } }
        Behavior on border.color { ColorAnimation { duration: Theme.lookMs } }

        Icon {
            id: routeIcon
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: "route"
            size: 18
            color: selector.look.iconColor
        }
        KText {
            anchors.left: routeIcon.right
            anchors.right: chevron.left
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: selector.view.text ?? ""
            color: selector.view.textColor ?? Theme.neutral
            font.pixelSize: Theme.mediumTitleSize
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Icon {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: "chevronUpDown"
            size: 16
            color: selector.look.iconColor
        }
    }

    MouseArea {
        id: hoverArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: selector.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (selector.interactive)
                selector.forceActiveFocus()
            selector.showMenu()
        }
    }

    Popup {
        id: menu
        objectName: "nodeMenu"

        property string choice: ""

        function choose(tag) {
            choice = tag
            close()
        }

        readonly property real gap: 4
        readonly property real wanted: Math.min(280, list.contentHeight + topPadding + bottomPadding)
        property real roomBelow: 0
        property real roomAbove: 0
        readonly property bool upwards: roomBelow < wanted && roomAbove > roomBelow

        // The room the window leaves under and over the selector, as the menu opens.
        function place() {
            const top = selector.mapToItem(null, 0, 0).y
            const windowHeight = selector.Window.height > 0 ? selector.Window.height : top + 1000
            roomBelow = windowHeight - (top + selector.height + gap) - margins
            roomAbove = top - gap - margins
        }

        // Never taller than the room on its side: what does not fit scrolls.
        height: Math.max(0, Math.min(wanted, upwards ? roomAbove : roomBelow))
        y: upwards ? -gap - height : selector.height + gap
        width: selector.width
        margins: 8
        padding: 4
        // Modal without a shade: the press that closes the menu goes no further, so closing it
        // never also switches the page or reopens it.
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        // Reported once per opening, also when the menu goes away while open.
        property bool reported: false
        function report(open) {
            if (open === reported)
                return
            reported = open
            if (open)
                selector.prompt.overlayOpened()
            else
                selector.prompt.overlayClosed()
        }
        Component.onDestruction: report(false)

        onOpened: {
            // Laid out at its full height first, then on the chosen line, in view; none is current
            // when nothing is chosen.
            list.forceLayout()
            list.currentIndex = selector.ui.nodes.chosenRow()
            if (list.currentIndex >= 0)
                list.positionViewAtIndex(list.currentIndex, ListView.Contain)
            report(true)
            selector.opened()
        }
        onClosed: {
            // The controller may have moved on while the menu was open.
            const tag = choice
            choice = ""
            if (tag !== "" && selector.ui.acceptsNodeChoice(tag))
                selector.selected(tag)
            selector.menuOpen = false
            if (selector.interactive)
                selector.forceActiveFocus()
            report(false)
        }

        background: Rectangle {
            radius: 10
            color: Theme.surface
            border.color: Theme.hairline
            border.width: 1
        }

        contentItem: ListView {
            id: list
            clip: true
            focus: true
            model: selector.ui.nodes
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: true
            // The line the keys move to is always whole in view.
            onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
            ScrollBar.vertical: ScrollBar {
                Accessible.name: selector.view.accessibleName ?? ""
            }
            Accessible.role: Accessible.List
            Accessible.name: selector.view.accessibleName ?? ""

            header: KText {
                objectName: "latencyNote"
                visible: text !== ""
                width: ListView.view ? ListView.view.width : 0
                height: visible ? implicitHeight + 8 : 0
                leftPadding: 6
                topPadding: 4
                text: selector.ui.nodes.note
                color: Theme.faint
                font.pixelSize: 12
            }

            delegate: ItemDelegate {
                id: entry

                required property int index
                required property string tag
                required property bool chosen
                required property color dotColor
                required property color textColor
                required property bool semiBold
                required property bool checkMark
                required property string latencyText
                required property color latencyColor
                required property string fastestText
                required property string spokenName

                objectName: "node:" + tag
                width: ListView.view.width
                height: 38
                highlighted: ListView.isCurrentItem
                hoverEnabled: true
                Accessible.role: Accessible.ListItem
                Accessible.name: spokenName
                Accessible.selectable: true
                Accessible.selected: chosen
                Accessible.onPressAction: menu.choose(tag)

                background: Rectangle {
                    radius: 6
                    color: entry.hovered || entry.highlighted ? Theme.lightFill : "transparent"
                }
                contentItem: Item {
                    Rectangle {
                        id: entryDot
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: entry.dotColor
                    }
                    KText {
                        anchors.left: entryDot.right
                        anchors.leftMargin: 10
                        anchors.right: figures.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.tag
                        color: entry.textColor
                        font.weight: entry.semiBold ? Font.DemiBold : Font.Normal
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    // The fastest mark and the latency, right-aligned before the check mark's
                    // column, which stays reserved so the figures line up.
                    Row {
                        id: figures
                        anchors.right: check.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        KText {
                            objectName: "fastest:" + entry.tag
                            visible: entry.fastestText !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.fastestText
                            color: Theme.success
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        KText {
                            objectName: "latency:" + entry.tag
                            visible: entry.latencyText !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.latencyText
                            color: entry.latencyColor
                            font.pixelSize: 12
                        }
                    }
                    Icon {
                        id: check
                        opacity: entry.checkMark ? 1 : 0
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        name: "check"
                        size: 16
                        color: Theme.success
                    }
                }
                onClicked: menu.choose(tag)
            }
            Keys.onReturnPressed: if (currentItem) menu.choose(currentItem.tag)
            Keys.onEnterPressed: if (currentItem) menu.choose(currentItem.tag)
            Keys.onSpacePressed: if (currentItem) menu.choose(currentItem.tag)
        }
    }
}
