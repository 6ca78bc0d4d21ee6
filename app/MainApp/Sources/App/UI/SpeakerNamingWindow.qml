import QtQuick
import QtQuick.Controls
import Tallyhollow.Naming

// Review Speakers: the naming dialog for a job that waits for names.
ApplicationWindow {
    id: root
    required property SpeakerNamingWindowModel naming

    objectName: "speaker-naming"
    title: "Review Speakers"
    width: 720
    height: 720
    minimumWidth: 620
    minimumHeight: 560
    visible: false
    onVisibleChanged: if (visible) root.naming.windowAppeared()

    SpeakerNamingWindowContent {
        anchors.fill: parent
        naming: root.naming
    }
}
