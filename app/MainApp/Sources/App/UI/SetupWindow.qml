import QtQuick
import QtQuick.Controls

// Set Up Tallyhollow: its content arrives with its own feature.
ApplicationWindow {
    id: root
    objectName: "setup"
    title: "Set Up Tallyhollow"
    width: 480
    height: 360
    visible: false
}
