import QtQuick
import QtQuick.Controls

// New recording: its content arrives with its own feature.
ApplicationWindow {
    id: root
    objectName: "record-app"
    title: "New recording"
    width: 480
    height: 360
    visible: false
}
