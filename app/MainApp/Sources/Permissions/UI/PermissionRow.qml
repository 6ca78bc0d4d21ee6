import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Permissions

// One permission: its state symbol, what it is and what is wrong, a way into the desktop's sound
// settings unless it is granted or still pending (and only where there is such a panel), and a
// short how-to behind a help badge or a question-mark button.
RowLayout {
    id: root
    required property string label
    required property string detail
    required property bool granted
    property bool warning: false
    property bool pending: false
    property string help: ""
    property string settingsURL: ""
    property bool usesHelpBadge: false
    // Opens a settings link; null: the row offers no Settings button.
    property var openSettingsURL: null
    property bool hasSoundPanel: SoundPanel.available

    spacing: 8

    readonly property string symbol: root.granted ? "checkmark.circle.fill"
        : root.pending ? "questionmark.circle.fill"
        : root.warning ? "exclamationmark.triangle.fill" : "xmark.circle.fill"

    SymbolIcon {
        objectName: "permission-row-symbol"
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 16
        Layout.preferredHeight: 16
        symbol: root.symbol
        color: root.granted ? Theme.green : root.pending ? Theme.secondary : root.warning ? Theme.orange : Theme.red
        Accessible.ignored: true
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label {
            Layout.fillWidth: true
            text: root.label
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: root.detail
            visible: text.length > 0
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
    Button {
        objectName: "openSystemSettings"
        Layout.alignment: Qt.AlignTop
        text: "Open Sound Settings"
        font.pixelSize: Theme.captionSize
        visible: !root.granted && !root.pending && root.settingsURL.length > 0 && root.hasSoundPanel
                 && typeof root.openSettingsURL === "function"
        onClicked: root.openSettingsURL(root.settingsURL)
    }
    HelpBadge {
        // Top-aligned like the symbol: a wrapped detail line must not push it down.
        Layout.alignment: Qt.AlignTop
        visible: root.help.length > 0 && root.usesHelpBadge
        helpText: root.help
    }
    ToolButton {
        id: helpButton
        objectName: "permission-row-help"
        Layout.alignment: Qt.AlignTop
        visible: root.help.length > 0 && !root.usesHelpBadge
        display: AbstractButton.IconOnly
        text: "Help"
        flat: true
        palette.buttonText: Theme.primary
        padding: 2
        icon.source: Theme.symbolUrl("questionmark.circle")
        icon.color: Theme.secondary
        icon.width: 14
        icon.height: 14
        onClicked: helpPopup.opened ? helpPopup.close() : helpPopup.open()
        Popup {
            id: helpPopup
            objectName: "permission-row-help-popover"
            y: helpButton.height
            padding: 10
            contentItem: Label {
                text: root.help
                wrapMode: Text.Wrap
                width: Math.min(implicitWidth, 280)
                font.pixelSize: Theme.captionSize
                color: Theme.primary
            }
        }
    }
}
