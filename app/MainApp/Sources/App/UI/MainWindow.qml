import QtQuick
import QtQuick.Controls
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
}
