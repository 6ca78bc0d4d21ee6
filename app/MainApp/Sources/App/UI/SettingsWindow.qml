import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.Settings

// Settings: nine tabs beside their panes, titled by the tab shown. Every control writes its
// setting at once. The window shows the application's toasts, as the main window does.
ApplicationWindow {
    id: root
    objectName: "settings"
    title: root.controller ? root.controller.window.title : "Settings"
    width: 860
    height: 640
    minimumWidth: 760
    maximumWidth: 1000
    minimumHeight: 520
    visible: false
    color: palette.window
    // Closed only; no minimise or maximise.
    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint

    required property ToastCenter toastCenter
    property QtObject navigator: null
    // Everything the panes show, made afresh for this window (see SettingsScene).
    property SettingsScene controller: null
    readonly property string selectedTab: controller ? controller.window.selection : "general"
    readonly property string arrivalAnchor: view.lastArrival

    readonly property UndoManager undoManager: UndoManager {}

    UndoShortcuts {
        manager: root.undoManager
    }
    SettingsView {
        id: view
        anchors.fill: parent
        visible: root.controller !== null
        scene: root.controller
    }
    ToastHostView {
        anchors.fill: parent
        z: 1
        center: root.toastCenter
        undoManager: root.undoManager
    }
}
