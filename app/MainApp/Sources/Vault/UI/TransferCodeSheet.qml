import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Vault

// Shows a fresh transfer code once; Done stores the envelope, Cancel stores nothing.
Dialog {
    id: root
    required property TransferCodeSheetModel sheet

    objectName: "transfer-code-sheet"
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: 420
    padding: 20
    onRejected: root.sheet.cancel()

    contentItem: ColumnLayout {
        spacing: 16

        Label {
            text: "Your transfer code"
            font.bold: true
            font.pixelSize: 15
        }
        Label {
            Layout.fillWidth: true
            text: "Keep this transfer code somewhere safe. A password manager is ideal."
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.fillWidth: true
            TextEdit {
                objectName: "transfer-code-text"
                text: root.sheet.groupedCode
                readOnly: true
                selectByMouse: true
                font.family: "monospace"
                font.pixelSize: 18
                color: palette.windowText
            }
            Item { Layout.fillWidth: true }
            CopyButton {
                a11yID: "copy-transfer-code-button"
                title: "Copy Code"
                text: root.sheet.groupedCode
                // The sheet's writer marks the code secret for clipboard managers.
                writePasteboard: function(text) { return root.sheet.copyCode() }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            CheckBox {
                objectName: "transfer-code-saved-toggle"
                text: "I have saved this code"
                checked: root.sheet.savedTheCode
                onToggled: root.sheet.savedTheCode = checked
            }
            Label {
                Layout.fillWidth: true
                text: "Shown once, and never stored. Leave without saving it and you simply get a new code next time."
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                opacity: 0.7
            }
            StatusLine {
                objectName: "transfer-code-problem"
                Layout.fillWidth: true
                visible: root.sheet.hasProblem
                tone: StatusTone.Failed
                text: root.sheet.problem
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: palette.mid
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "transfer-code-cancel-button"
                text: "Cancel"
                onClicked: root.sheet.cancel()
            }
            Button {
                objectName: "transfer-code-done-button"
                text: "Done"
                highlighted: true
                enabled: root.sheet.canFinish
                onClicked: root.sheet.done()
            }
        }
    }
}
