import QtQuick

// The floating captions panel: transparent, above other windows, never focused and letting
// clicks through, except while the user moves it (Recording ▸ Move Live Captions): then a drag
// moves it and Escape or the end of the drag gives the mouse back.
Window {
    id: root
    objectName: "live-captions"
    required property QtObject captions
    property bool moving: false
    // Each finished move, with the new top-left.
    signal moved(int x, int y)

    width: 720
    height: 200
    color: "transparent"
    title: "Live Captions"
    // Unmanaged on X11: a window manager frames the windows it manages, and weston's draws a drop
    // shadow around a frameless one, 32 px out, which showed the empty panel as a grey slab and
    // moved it from its place. Kept while moving: the attribute only counts when it is mapped.
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.BypassWindowManagerHint
           | (root.moving ? 0 : (Qt.WindowTransparentForInput | Qt.WindowDoesNotAcceptFocus))

    function beginMove() {
        root.moving = true
        // Above every other window for the X server too, or a window raised since would take the
        // drag: a compositor may show the panel on top while X stacks it lower.
        root.raise()
        root.requestActivate()
        keys.forceActiveFocus()
    }
    function endMove() {
        if (!root.moving)
            return
        root.moving = false
        root.moved(root.x, root.y)
    }

    LiveCaptionsOverlay {
        anchors.fill: parent
        captions: root.captions
    }
    Rectangle {
        // While moving: a frame shows what will move, even with no caption on screen.
        objectName: "moveFrame"
        anchors.fill: parent
        visible: root.moving
        color: Qt.rgba(0, 0, 0, 0.2)
        radius: 16
        border.color: Qt.rgba(1, 1, 1, 0.6)
        border.width: 2
        Text {
            anchors.centerIn: parent
            text: "Drag to move the captions \u2014 Esc when done"
            color: "white"
            font.pixelSize: 15
        }
    }
    Item {
        id: keys
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: root.endMove()
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.moving
        property point pressAt
        property point originAt
        onPressed: mouse => {
            pressAt = mapToGlobal(mouse.x, mouse.y)
            originAt = Qt.point(root.x, root.y)
        }
        onPositionChanged: mouse => {
            const now = mapToGlobal(mouse.x, mouse.y)
            root.x = originAt.x + now.x - pressAt.x
            root.y = originAt.y + now.y - pressAt.y
        }
        onReleased: root.endMove()
    }
}
