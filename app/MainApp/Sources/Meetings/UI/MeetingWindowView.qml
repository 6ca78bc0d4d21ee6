import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Meetings
import Tallyhollow.UI

// What a meeting window shows: the document of its meeting, or "Meeting Not Found", with the
// window's toasts over it and the confirmations and alerts of its flows.
Item {
    id: root

    required property MeetingWindowController controller
    property UndoManager undoManager: null

    objectName: "meeting-window"

    // The window's own menu bar: Find acts on this window's document.
    MenuBar {
        id: menus
        objectName: "meeting-window-menu-bar"
        width: parent.width
        Menu {
            title: qsTr("&Edit")
            FindMenu { findModel: root.controller.hasRecord ? root.controller.document.findBar : null }
        }
    }
    MeetingDocumentView {
        anchors { top: menus.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: root.controller.hasRecord
        document: root.controller.document
        undoManager: root.undoManager
    }
    EmptyState {
        objectName: "meeting-not-found"
        anchors.fill: parent
        visible: !root.controller.hasRecord
        title: qsTr("Meeting Not Found")
        systemImage: "questionmark.folder"
    }
    ToastHostView {
        anchors.fill: parent
        center: root.controller.toasts
        undoManager: root.undoManager
    }

    Dialog {
        objectName: "meeting-delete-dialog"
        anchors.centerIn: parent
        modal: true
        visible: root.controller.deleteDialogPresented
        title: root.controller.pendingDeleteTitle
        onRejected: root.controller.cancelDelete()
        width: 420
        contentItem: Label {
            wrapMode: Text.Wrap
            text: qsTr("The recording, transcript, and summary are removed from Tallyhollow and can't be recovered here. Exported files, recordings in external destinations, and your own backups aren't touched.")
        }
        footer: DialogButtonBox {
            Button { text: qsTr("Cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                objectName: "meeting-delete-confirm"
                text: qsTr("Delete Permanently")
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: root.controller.confirmDeleteDialog()
            }
        }
    }
    Dialog {
        objectName: "meeting-move-sheet"
        anchors.centerIn: parent
        modal: true
        visible: root.controller.movePending
        title: root.controller.moveSheetTitle
        standardButtons: Dialog.Cancel | Dialog.Ok
        onAccepted: root.controller.confirmMove()
        onRejected: root.controller.cancelMove()
    }
    Dialog {
        objectName: "meeting-window-alert"
        anchors.centerIn: parent
        modal: true
        readonly property string failure: root.controller.deleteError !== "" ? "Delete Failed"
            : root.controller.renameError !== "" ? "Rename Failed"
            : root.controller.exportError !== "" ? "Export Failed"
            : root.controller.moveError !== "" ? "Can't Move While Processing" : ""
        visible: failure !== ""
        title: failure
        width: 420
        contentItem: Label {
            wrapMode: Text.Wrap
            text: root.controller.deleteError || root.controller.renameError || root.controller.exportError
                  || root.controller.moveError
        }
        footer: DialogButtonBox {
            Button {
                text: qsTr("Dismiss")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: root.controller.dismissErrors()
            }
        }
    }
}
