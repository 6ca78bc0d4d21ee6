import QtQuick
import Tallyhollow.Settings

// The content of the "Before you record" window: the sheet still needed for the parked
// request. With nothing to ask it is an invisible point that closes the window (or lets the
// parked call detection go ahead) as soon as it is on screen. The hosting window calls
// windowShown() whenever it comes forward and closes itself on closeRequested().
Item {
    id: root

    required property PendingRecordingGateModel model

    signal closeRequested()

    function windowShown() {
        root.model.contentAppeared()
    }

    implicitWidth: content.item ? content.item.implicitWidth : 1
    implicitHeight: content.item ? content.item.implicitHeight : 1

    Connections {
        target: root.model
        function onCloseRequested() { root.closeRequested() }
    }

    Loader {
        id: content
        anchors.fill: parent
        sourceComponent: {
            switch (root.model.sheet) {
            case PendingRecordingGateModel.RecordingResponsibility:
                return responsibilitySheet
            case PendingRecordingGateModel.CallDetection:
                return callDetectionSheet
            default:
                return nothingToAsk
            }
        }
    }

    Component {
        id: responsibilitySheet
        RecordingResponsibilitySheet {
            objectName: "recordingResponsibilitySheet"
            implicitWidth: 460
            errorText: root.model.errorText
            onConfirmed: root.model.confirmResponsibility()
            onCancelled: root.model.cancel()
        }
    }

    Component {
        id: callDetectionSheet
        CallDetectionAckSheet {
            objectName: "callDetectionAckSheet"
            implicitWidth: 460
            errorText: root.model.errorText
            onConfirmed: root.model.confirmCallDetection()
            onCancelled: root.model.cancel()
        }
    }

    Component {
        id: nothingToAsk
        Item {
            objectName: "recordingGateNothingToAsk"
            implicitWidth: 1
            implicitHeight: 1
            // After the change that brought it here has finished, not in the middle of it.
            Component.onCompleted: Qt.callLater(root.model.contentAppeared)
        }
    }
}
