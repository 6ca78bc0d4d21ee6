import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tallyhollow.Audio

// The picker for adding recordings: the file dialog, then the summary line of what the
// selection becomes, with Add and Cancel before anything is queued.
Item {
    id: root
    required property ImportPickerModel picker

    function open() {
        fileDialog.open()
    }
    // Shows the summary of `urls` and waits for Add or Cancel.
    function confirm(urls) {
        root.picker.setSelection(urls)
        confirmation.open()
    }

    FileDialog {
        id: fileDialog
        objectName: "import-file-dialog"
        title: root.picker.title
        fileMode: FileDialog.OpenFiles
        nameFilters: root.picker.nameFilters
        onAccepted: selectedFiles.length > 0 ? root.confirm(selectedFiles) : root.picker.cancel()
        onRejected: root.picker.cancel()
    }

    Dialog {
        id: confirmation
        objectName: "import-confirmation"
        title: root.picker.title
        modal: true
        anchors.centerIn: parent
        width: Math.min(Math.max(root.width - 48, 320), 520)
        closePolicy: Popup.CloseOnEscape
        onAccepted: root.picker.add()
        onRejected: root.picker.cancel()

        contentItem: Label {
            objectName: "import-summary"
            text: root.picker.summary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Qt.application.font.pixelSize * 0.9
            color: palette.placeholderText
            leftPadding: 12
            rightPadding: 12
            topPadding: 6
            bottomPadding: 6
        }
        footer: DialogButtonBox {
            Button {
                objectName: "import-cancel-button"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "import-add-button"
                text: "Add"
                enabled: root.picker.hasSelection
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
