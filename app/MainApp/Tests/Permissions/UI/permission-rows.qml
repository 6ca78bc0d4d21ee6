import QtQuick
import QtQuick.Layouts
import Tallyhollow.Permissions

ColumnLayout {
    id: root
    property bool soundPanel: true
    property var opened: []
    spacing: 12
    width: 520

    component Row: PermissionRow {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        settingsURL: "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"
        help: "Tallyhollow records your voice from the chosen microphone."
        hasSoundPanel: root.soundPanel
        openSettingsURL: url => root.opened.push(url)
    }
    Item { Layout.preferredHeight: 4 }
    Row { objectName: "granted"; label: "Microphone"; detail: "Allowed"; granted: true }
    Row { objectName: "pending"; label: "Microphone"; detail: "Not asked yet"; granted: false; pending: true }
    Row { objectName: "warning"; label: "System Audio Recording"; detail: "Allowed, but no audio arrives"; granted: false; warning: true; usesHelpBadge: true }
    Row { objectName: "denied"; label: "System Audio Recording"; detail: "The sound server refused"; granted: false }
    Row { objectName: "deniedNoLink"; label: "Microphone"; detail: "No settings link"; granted: false; settingsURL: ""; help: "" }
}
