import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// Settings: its content arrives with its own feature. It shows the application's toasts, as
// the main window does.
ApplicationWindow {
    id: root
    objectName: "settings"
    title: "Settings"
    width: 480
    height: 360
    visible: false

    required property ToastCenter toastCenter
    readonly property UndoManager undoManager: UndoManager {}

    UndoShortcuts {
        manager: root.undoManager
    }
    ToastHostView {
        anchors.fill: parent
        z: 1
        center: root.toastCenter
        undoManager: root.undoManager
    }
}
