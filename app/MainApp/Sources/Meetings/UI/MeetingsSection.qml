import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Meetings
import Tallyhollow.UI

// The Meetings section: the list pane beside the chosen meeting's document, the summary of a
// multiple selection or an empty state, with the section's confirmations and alerts.
Item {
    id: root

    required property MeetingsSectionModel section
    property UndoManager undoManager: null

    objectName: "meetings-section"
    Component.onCompleted: {
        root.section.undoManager = root.undoManager
        root.section.appeared()
    }
    Component.onDestruction: root.section.disappeared()
    onUndoManagerChanged: root.section.undoManager = root.undoManager

    RowLayout {
        anchors.fill: parent
        spacing: 0

        MeetingsListPane {
            Layout.preferredWidth: 320
            Layout.fillHeight: true
            section: root.section
        }
        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.separator
        }
        // Made anew for each workspace, so nothing of the last one's document survives.
        Loader {
            id: detailColumn
            objectName: "meetings-detail-column"
            Layout.minimumWidth: 420
            Layout.fillWidth: true
            Layout.fillHeight: true
            property int generation: root.section.workspaceGeneration
            onGenerationChanged: {
                detailColumn.active = false
                detailColumn.active = true
            }
            sourceComponent: detailComponent
        }
    }

    Component {
        id: detailComponent
        Item {
            Loader {
                anchors.fill: parent
                active: root.section.detail === MeetingsSectionModel.Document && root.section.document !== null
                sourceComponent: MeetingDocumentView {
                    document: root.section.document
                    undoManager: root.undoManager
                }
            }
            MeetingsSelectionSummaryView {
                anchors.fill: parent
                visible: root.section.detail === MeetingsSectionModel.Summary
                section: root.section
            }
            EmptyState {
                objectName: "meetings-no-selection"
                anchors.fill: parent
                visible: root.section.detail === MeetingsSectionModel.Empty
                title: "No Meeting Selected"
                systemImage: "text.rectangle.page"
                message: "Select a meeting to see its summary and transcript."
            }
        }
    }

    Dialog {
        objectName: "meetings-delete-dialog"
        anchors.centerIn: parent
        width: 420
        modal: true
        visible: root.section.deleteDialogPresented
        title: root.section.deleteTitle
        onRejected: root.section.cancelDelete()
        contentItem: Label {
            wrapMode: Text.Wrap
            text: root.section.deleteMessage
        }
        footer: DialogButtonBox {
            Button {
                objectName: "meetings-delete-cancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "meetings-delete-confirm"
                text: "Delete Permanently"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: root.section.confirmDeleteDialog()
            }
        }
    }
    Dialog {
        objectName: "meetings-alert"
        anchors.centerIn: parent
        width: 420
        modal: true
        visible: root.section.alertTitle !== ""
        title: root.section.alertTitle
        onRejected: root.section.dismissAlert()
        contentItem: Label {
            wrapMode: Text.Wrap
            text: root.section.alertMessage
        }
        footer: DialogButtonBox {
            Button {
                objectName: "meetings-alert-dismiss"
                text: "Dismiss"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: root.section.dismissAlert()
            }
        }
    }
    Popup {
        objectName: "meetings-move-sheet-popup"
        anchors.centerIn: parent
        modal: true
        padding: 0
        focus: true
        visible: root.section.movePending
        closePolicy: Popup.CloseOnEscape
        background: Rectangle {
            color: palette.window
            border.color: Theme.separator
            radius: 10
        }
        onClosed: if (root.section.movePending) root.section.cancelMove()
        contentItem: MeetingsMoveSheet {
            sheet: root.section.moveSheet
            onCancel: root.section.cancelMove()
            onConfirm: root.section.confirmMove()
        }
    }
}
