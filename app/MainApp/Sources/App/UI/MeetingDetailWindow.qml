import QtQuick
import QtQuick.Controls

// One meeting's own window; the meeting document sets the title once it exists.
ApplicationWindow {
    id: root
    objectName: "meeting-detail"
    width: 680
    height: 720
    visible: false
}
