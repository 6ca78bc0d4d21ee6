import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Meetings

// Renames a speaker everywhere in the meeting, from a speaker header.
Popup {
    id: root
    required property SpeakerRenameModel model

    objectName: "meetings-rename-popover"
    width: 320
    padding: 16
    visible: root.model.showsPopover
    // Plain Escape cancels: desktops keep Ctrl+Escape for themselves.
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: root.model.cancel()
    onOpened: nameField.forceActiveFocus()
    // The window's palette, so secondary and error text stay readable in dark mode.
    palette.windowText: Theme.primary
    background: Rectangle { color: Theme.system.window; border.color: Theme.separator; radius: 8 }

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            text: qsTr("Rename Speaker")
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
        }
        TextField {
            id: nameField
            objectName: "meetings-rename-speaker-field"
            Layout.fillWidth: true
            placeholderText: qsTr("Name")
            Accessible.name: qsTr("Name")
            text: root.model.draft
            onTextEdited: root.model.draft = text
            onAccepted: root.model.rename()
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("This changes every line assigned to this speaker.")
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
        }
        StatusLine {
            objectName: "meetings-rename-error"
            Layout.fillWidth: true
            visible: root.model.errorMessage !== ""
            tone: StatusTone.Failed
            text: root.model.errorMessage
        }
        Button {
            objectName: "meetings-edit-all-speakers"
            text: qsTr("Edit Speakers…")
            onClicked: root.model.editAll()
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "meetings-rename-cancel"
                text: qsTr("Cancel")
                onClicked: root.model.cancel()
            }
            Button {
                objectName: "meetings-rename-speaker"
                text: qsTr("Rename")
                highlighted: true
                enabled: root.model.canRename
                onClicked: root.model.rename()
            }
        }
    }
}
