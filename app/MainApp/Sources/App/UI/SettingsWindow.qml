import QtQuick
import QtQuick.Controls

// Settings: its content arrives with its own feature.
ApplicationWindow {
    id: root
    objectName: "settings"
    title: "Settings"
    width: 480
    height: 360
    visible: false
}
