import QtQuick
import QtQuick.Controls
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

    Loader {
        anchors.fill: parent
        active: root.lockedModel !== null
        sourceComponent: LockedMeetingsView {
            model: root.lockedModel
        }
    }
}
