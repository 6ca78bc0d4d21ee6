import QtQuick
import QtQuick.Controls

// The status item's panel; its status card and controls arrive with menu-bar presence.
Window {
    id: root
    objectName: "menu-bar-panel"
    flags: Qt.Popup | Qt.FramelessWindowHint
    width: 320
    height: 240
    visible: false

    Pane {
        anchors.fill: parent
    }
}
