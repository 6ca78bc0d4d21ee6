import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.Vault
import Tallyhollow.MainWindow

// The main window: the sidebar, the chosen section and the toolbar, or the locked-meetings
// screen after a degraded start. The menus are there either way.
ApplicationWindow {
    id: root
    objectName: "main"
    title: root.lockedModel === null ? root.model.windowTitle : "Tallyhollow"
    width: 1200
    height: 680
    minimumWidth: 960
    minimumHeight: 520
    visible: false

    // A LockedMeetingsModel when the meetings could not be opened, else null.
    required property QtObject lockedModel
    // The application's toasts, shared with Settings.
    required property ToastCenter toastCenter
    required property MainWindowModel model
    readonly property UndoManager undoManager: UndoManager {}

    // The application's menu commands (AppCommands); null in tests that show the window alone.
    property QtObject commands: null

    menuBar: MainMenuBar {
        model: root.model
        showSearchPalette: root.commands ? (() => root.commands.showSearchPalette()) : null
        moveLiveCaptions: root.commands && root.commands.canMoveLiveCaptions() ? (() => root.commands.moveLiveCaptions()) : null
    }
    header: MainToolbar {
        visible: root.lockedModel === null
        model: root.model
    }

    Loader {
        anchors.fill: parent
        sourceComponent: root.lockedModel !== null ? locked : content
    }
    Component {
        id: locked
        LockedMeetingsView {
            model: root.lockedModel
        }
    }
    Component {
        id: content
        MainWindowView {
            model: root.model
            undoManager: root.undoManager
        }
    }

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
