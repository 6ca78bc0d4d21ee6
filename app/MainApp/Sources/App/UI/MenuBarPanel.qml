import QtQuick
import Tallyhollow.MenuBar

// The status item's panel: a frameless popup as wide as its pages, as tall as the page shown.
Window {
    id: root
    objectName: "menu-bar-panel"

    required property MenuBarPanelModel model

    flags: Qt.Popup | Qt.FramelessWindowHint
    color: "transparent"
    width: 356
    height: view.height
    visible: false

    MenuBarPanelView {
        id: view
        model: root.model
    }
}
