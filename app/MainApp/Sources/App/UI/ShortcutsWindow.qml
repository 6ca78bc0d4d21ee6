import QtQuick
import QtQuick.Controls

// Keyboard Shortcuts: its content arrives with its own feature.
ApplicationWindow {
    id: root
    objectName: "shortcuts"
    title: "Keyboard Shortcuts"
    width: 480
    height: 360
    visible: false
}
