import QtQuick
import QtQuick.Controls
import Tallyhollow.Meetings
import Tallyhollow.UI

// One meeting's own window: its own model, player and toasts; it closes once its meeting has
// left the scanned list, and stops playback whenever it goes.
ApplicationWindow {
    id: root

    required property MeetingWindowController controller

    objectName: "meeting-detail"
    width: 680
    height: 720
    minimumWidth: 520
    minimumHeight: 480
    visible: false
    title: controller.windowTitle

    UndoManager { id: undo }

    MeetingWindowView {
        anchors.fill: parent
        controller: root.controller
        undoManager: undo
    }

    Component.onCompleted: controller.appeared()
    onVisibleChanged: if (!visible) controller.disappeared()
    Connections {
        target: root.controller
        function onCloseRequested() { root.close() }
    }
}
