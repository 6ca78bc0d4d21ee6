import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Workspaces

// Deleting a workspace: move its content to Personal, or delete all of it after a second step
// with a tick. The buttons wait while a removal runs.
Dialog {
    id: root
    objectName: "workspace-removal-sheet"
    required property ManageWorkspacesModel model

    modal: true
    visible: root.model.removalOpen
    width: Math.min(420, parent ? parent.width : 420)
    padding: 20
    closePolicy: Popup.CloseOnEscape
    onRejected: root.model.cancelRemoval()

    contentItem: ColumnLayout {
        spacing: 12

        SectionNotice {
            Layout.fillWidth: true
            visible: root.model.removalError !== ""
            tone: NoticeTone.Attention
            message: root.model.removalError
            a11yID: "workspace-sheet-error"
        }

        // First step: what becomes of the content.
        ColumnLayout {
            visible: !root.model.removalConfirmStep
            spacing: 12
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 4
                Text {
                    objectName: "workspace-removal-title"
                    text: root.model.removalTitle
                    color: Theme.primary
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "workspace-removal-sentence"
                    text: root.model.removalSentence
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
            ColumnLayout {
                objectName: "workspace-removal-mode"
                spacing: 2
                RadioButton {
                    objectName: "workspace-removal-move"
                    text: "Move everything to Personal"
                    checked: !root.model.removalDeletes
                    enabled: !root.model.removalRunning
                    onToggled: root.model.setRemovalDeletes(false)
                }
                RadioButton {
                    objectName: "workspace-removal-delete-all"
                    text: "Delete all of it"
                    checked: root.model.removalDeletes
                    enabled: !root.model.removalRunning
                    onToggled: root.model.setRemovalDeletes(true)
                }
            }
            Text {
                Layout.fillWidth: true
                text: root.model.removalCaption
                wrapMode: Text.WordWrap
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "workspace-removal-cancel"
                    text: "Cancel"
                    enabled: !root.model.removalRunning
                    onClicked: root.model.cancelRemoval()
                }
                Button {
                    objectName: "workspace-removal-continue"
                    text: "Continue"
                    highlighted: true
                    enabled: root.model.canContinueRemoval
                    onClicked: root.model.continueRemoval()
                }
            }
        }

        // Second step: deleting everything, ticked.
        ColumnLayout {
            visible: root.model.removalConfirmStep
            spacing: 12
            Layout.fillWidth: true
            RowLayout {
                spacing: 6
                SymbolIcon {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    symbol: "exclamationmark.triangle"
                    color: Theme.red
                }
                Text {
                    objectName: "workspace-removal-warning"
                    text: root.model.removalWarning
                    color: Theme.red
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                }
            }
            Text {
                objectName: "workspace-removal-body"
                Layout.fillWidth: true
                text: root.model.removalBody
                wrapMode: Text.WordWrap
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
            CheckBox {
                objectName: "workspace-removal-confirm-toggle"
                text: "Yes, delete all data inside this workspace"
                checked: root.model.removalConfirmed
                enabled: !root.model.removalRunning
                onToggled: root.model.setRemovalConfirmed(checked)
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "workspace-removal-cancel-delete"
                    text: "Cancel"
                    enabled: !root.model.removalRunning
                    onClicked: root.model.cancelRemoval()
                }
                Button {
                    objectName: "workspace-removal-delete"
                    text: "Delete Workspace"
                    highlighted: true
                    palette.buttonText: Theme.red
                    enabled: root.model.canDeleteWorkspace
                    onClicked: root.model.deleteWorkspace()
                }
            }
        }
    }
}
