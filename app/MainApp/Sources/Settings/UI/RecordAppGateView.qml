import QtQuick

// The "New recording" window's content: the picker of running applications, connected to the
// recording gate. Choosing an application hands the request to the gate and closes the picker,
// whether the recording started or was parked behind "Before you record".
Item {
    id: root

    required property QtObject recordingGate    // RecordingGateCoordinator
    required property var workspaceIDProvider   // function returning the workspace for the meeting
    // The application picker. It gets `workspaceIDProvider` and signals
    // startRecording(pid, appName, title, workspaceID, titleIsUserChosen) and cancelled().
    required property Component appPicker

    signal cancelled()

    implicitWidth: picker.item ? picker.item.implicitWidth : 0
    implicitHeight: picker.item ? picker.item.implicitHeight : 0

    Loader {
        id: picker
        anchors.fill: parent
        sourceComponent: root.appPicker
        onLoaded: item.workspaceIDProvider = root.workspaceIDProvider
    }

    Connections {
        target: picker.item
        ignoreUnknownSignals: true
        function onStartRecording(pid, appName, title, workspaceID, titleIsUserChosen) {
            root.recordingGate.requestManualRecording(pid, appName, title, workspaceID, titleIsUserChosen)
            root.cancelled()
        }
        function onCancelled() { root.cancelled() }
    }
}
