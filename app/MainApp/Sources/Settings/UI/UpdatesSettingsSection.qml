import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Support
import Tallyhollow.UI
import Tallyhollow.Settings

// "Software update": the running version and its release notes. The switches and the status
// of the updater join when the build has an update controller (`updates`); its download switch
// shows only where the updater can download and install.
SettingsSection {
    id: root
    required property GeneralSettingsModel general
    property QtObject updates: null

    title: "Software update"
    SettingsAnchorMark.anchor: "updates"
    SettingsAnchorMark.card: true

    HelpfulToggle {
        visible: root.updates !== null
        title: "Check for updates automatically"
        help: "Tallyhollow looks for a new version when it starts and every few hours. The button beside the version asks whatever this is set to."
        isOn: root.updates ? root.updates.automaticallyChecksForUpdates : false
        onToggled: on => root.updates.automaticallyChecksForUpdates = on
    }
    HelpfulToggle {
        visible: root.updates !== null && root.updates.canDownloadUpdates === true
        title: "Download and install automatically"
        help: "Fetches a new version and installs it when you quit, never during a recording. Off, the update is still offered and waits for your click."
        isOn: root.updates ? root.updates.automaticallyDownloadsUpdates === true : false
        onToggled: on => root.updates.automaticallyDownloadsUpdates = on
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TextEdit {
            objectName: "settings-update-title"
            readOnly: true
            selectByMouse: true
            text: root.updates ? root.updates.statusTitle : "Version " + root.general.version
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            SettingsAnchorMark.anchor: "updates"
        }
        Button {
            // The status row's one control: check, retry, or open the new version's page.
            objectName: "settings-update-action"
            visible: root.updates !== null && root.updates.statusAction !== "progress"
            enabled: root.updates !== null && root.updates.statusActionEnabled && root.updates.statusAction !== "checking"
            text: !root.updates ? "" : root.updates.statusAction === "update" ? "Update Now"
                : root.updates.statusAction === "restart" ? "Restart to Update"
                : root.updates.statusAction === "retry" ? "Try Again" : "Check Now"
            onClicked: root.updates.statusAction === "update" || root.updates.statusAction === "restart"
                       ? root.updates.restart() : root.updates.checkNow()
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "settings-update-whats-new"
            text: "<a href=\"" + root.general.releaseNotesURL + "\">What's New</a>"
            Accessible.name: "What's New"
            textFormat: Text.StyledText
            onLinkActivated: link => DesktopLinks.open(link)
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
    Text {
        objectName: "settings-update-caption"
        visible: root.updates !== null && text.length > 0
        text: root.updates ? root.updates.statusCaption : ""
        color: !root.updates ? Theme.secondary : root.updates.statusTone === "danger" ? Theme.red
             : root.updates.statusTone === "warning" ? Theme.orange
             : root.updates.statusTone === "success" ? Theme.green : Theme.secondary
        font.pixelSize: Theme.captionSize
    }
}
