import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import QtQuick.Dialogs
import Tallyhollow.Vault

// The main window: the locked-meetings screen after a degraded start; the sidebar, sections
// and menus arrive with the main window shell.
ApplicationWindow {
    id: root
    objectName: "main"
    title: "Tallyhollow"
    width: 1200
    height: 720
    minimumWidth: 640
    minimumHeight: 400
    visible: false

    // A LockedMeetingsModel when the meetings could not be opened, else null.
    required property QtObject lockedModel
    // The application's toasts, shared with Settings.
    required property ToastCenter toastCenter
    readonly property UndoManager undoManager: UndoManager {}

    // The application's menu commands (AppCommands); null in tests that show the window alone.
    property QtObject commands: null
    // Takes files as meetings (addMeetingsFromFiles(urls) → Bool); null: no import offered.
    property QtObject importTarget: null

    menuBar: MenuBar {
        Menu {
            title: qsTr("&File")
            MenuItem {
                objectName: "addMeetingFromFile"
                text: qsTr("Add Meeting from File…")
                enabled: root.importTarget !== null
                onTriggered: filePicker.open()
            }
        }
        Menu {
            title: "&Edit"
            Action {
                objectName: "search-meetings-command"
                text: "Search Meetings\u2026"
                shortcut: "Ctrl+K"
                onTriggered: if (root.commands) root.commands.showSearchPalette()
            }
        }
    }

    FileDialog {
        id: filePicker
        fileMode: FileDialog.OpenFiles
        onAccepted: root.importTarget.addMeetingsFromFiles(filePicker.selectedFiles)
    }

    DropArea {
        anchors.fill: parent
        enabled: root.importTarget !== null && root.lockedModel === null
        onEntered: drag => drag.accepted = drag.hasUrls
        onDropped: drop => {
            drop.accepted = root.importTarget.addMeetingsFromFiles(drop.urls)
        }
    }

    Loader {
        anchors.fill: parent
        active: root.lockedModel !== null
        sourceComponent: LockedMeetingsView {
            model: root.lockedModel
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
