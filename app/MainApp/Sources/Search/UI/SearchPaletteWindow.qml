import QtQuick
import Tallyhollow.Search

// The palette's window; the controller sets its flags, places it and hides it.
Window {
    id: root
    objectName: "search-palette"

    required property SearchPaletteModel model

    // Frameless, but named for screen readers and window lists.
    title: "Search Meetings"
    width: 620
    height: view.implicitHeight
    color: "transparent"
    visible: false

    // Focus in the field with its text selected, so typing replaces the previous query.
    function focusField() {
        view.field.forceActiveFocus()
        view.field.selectAll()
    }

    SearchPaletteView {
        id: view
        anchors.fill: parent
        model: root.model
    }
}
