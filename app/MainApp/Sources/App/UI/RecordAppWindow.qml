import QtQuick
import QtQuick.Controls
import Tallyhollow.Detection
import Tallyhollow.Settings

// New recording: the Record App picker, through the recording gate. The picker is made afresh
// each time the window shows, so it lists the applications running now and starts empty.
ApplicationWindow {
    id: root
    objectName: "record-app"
    title: "New recording"
    width: 420
    height: 480
    visible: false

    required property QtObject recordingGate    // RecordingGateCoordinator
    required property QtObject settings         // AppSettings: the meeting goes to the active workspace

    Loader {
        anchors.fill: parent
        active: root.visible
        sourceComponent: RecordAppGateView {
            recordingGate: root.recordingGate
            workspaceIDProvider: function() { return root.settings.activeWorkspaceID }
            appPicker: Component { AppPickerView {} }
            onCancelled: root.close()
        }
    }
}
