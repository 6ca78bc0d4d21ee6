import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Library

// Export Person Data: a name, as it appears in the meeting library; on success the sheet closes
// and a toast offers to show the file.
Dialog {
    id: root
    objectName: "people-export-sheet"
    required property PersonExportSheetModel sheet

    modal: true
    width: 460
    padding: 20
    closePolicy: Popup.CloseOnEscape
    onRejected: if (root.sheet) root.sheet.cancel()
    onOpened: nameField.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 16
        Text {
            text: "Export Person Data"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
        }
        SectionNotice {
            Layout.fillWidth: true
            visible: root.sheet !== null && root.sheet.errorMessage !== ""
            tone: NoticeTone.Attention
            message: "Couldn't export person data. Try again."
            detail: root.sheet ? root.sheet.errorMessage : ""
            a11yID: "people-export-error"
        }
        Text {
            Layout.fillWidth: true
            text: "Enter the name exactly as it appears in your meeting library. A saved voice is not required."
            wrapMode: Text.WordWrap
            color: Theme.secondary
            font.pixelSize: Theme.bodySize
        }
        TextField {
            id: nameField
            objectName: "people-export-name-field"
            Layout.fillWidth: true
            placeholderText: "Person's name"
            Accessible.name: "Person's name"
            text: root.sheet ? root.sheet.name : ""
            onTextEdited: root.sheet.name = text
            onAccepted: root.sheet.exportPerson()
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            Button {
                text: "Cancel"
                onClicked: root.sheet.cancel()
            }
            Button {
                objectName: "people-export-submit"
                highlighted: true
                enabled: root.sheet !== null && root.sheet.canExport
                text: root.sheet && root.sheet.isExporting ? "Exporting\u2026" : "Export"
                onClicked: root.sheet.exportPerson()
            }
        }
    }
}
