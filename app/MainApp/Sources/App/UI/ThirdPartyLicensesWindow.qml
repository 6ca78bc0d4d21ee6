import QtQuick
import QtQuick.Controls

// Third-Party Licenses: its content arrives with its own feature.
ApplicationWindow {
    id: root
    objectName: "third-party-licenses"
    title: "Third-Party Licenses"
    width: 480
    height: 360
    visible: false
}
