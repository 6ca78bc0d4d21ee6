import QtQuick
import QtQuick.Controls

// Review Speakers: its content arrives with its own feature.
ApplicationWindow {
    id: root
    objectName: "speaker-naming"
    title: "Review Speakers"
    width: 720
    height: 720
    visible: false
}
