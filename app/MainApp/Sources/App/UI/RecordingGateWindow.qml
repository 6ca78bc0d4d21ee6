import QtQuick
import QtQuick.Controls

// Before you record: its content arrives with its own feature.
ApplicationWindow {
    id: root
    objectName: "recording-gate"
    title: "Before you record"
    width: 480
    height: 360
    visible: false
}
