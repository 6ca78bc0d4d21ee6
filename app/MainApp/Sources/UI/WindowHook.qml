import QtQuick

// Hands the window it ends up in to `configure`: on the event loop's next turn after it is made,
// and again whenever `configure` or the window changes, or `update()` is called. `configure`
// must therefore be safe to run repeatedly for the same window.
Item {
    id: root
    property var configure: null
    readonly property var hostWindow: Window.window

    function update() {
        if (root.hostWindow && typeof root.configure === "function")
            root.configure(root.hostWindow)
    }

    width: 0
    height: 0
    onConfigureChanged: if (!first.running) update()
    onHostWindowChanged: if (!first.running) update()

    // A child timer goes with the item: a hook removed before its first turn calls nothing.
    Timer {
        id: first
        interval: 0
        running: true
        onTriggered: root.update()
    }
}
