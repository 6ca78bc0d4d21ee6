import QtQuick
import QtQuick.Controls
import Tallyhollow.Settings

// "Before you record": the sheet still needed for the parked recording request.
ApplicationWindow {
    id: root
    objectName: "recording-gate"
    title: "Before you record"
    width: Math.max(view.implicitWidth, 1)
    height: Math.max(view.implicitHeight, 1)
    visible: false

    required property PendingRecordingGateModel gateModel

    onActiveChanged: if (active) view.windowShown()
    onVisibleChanged: if (visible) view.windowShown()

    PendingRecordingGateView {
        id: view
        anchors.fill: parent
        model: root.gateModel
        onCloseRequested: root.close()
    }
}
