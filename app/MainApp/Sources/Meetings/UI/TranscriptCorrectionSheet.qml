import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Meetings

// "Correct Transcript": the correct form of a selected stretch, for this place or every place,
// optionally remembered in the Dictionary.
Dialog {
    id: root
    required property CorrectionSheetModel model

    objectName: "meetings-correction-sheet"
    modal: true
    padding: 20
    width: Math.max(460, implicitWidth)
    visible: root.model.isOpen
    closePolicy: Popup.NoAutoClose
    onOpened: Qt.callLater(() => correctField.forceActiveFocus())
    palette.windowText: Theme.primary
    background: Rectangle { color: Theme.system.window; border.color: Theme.separator; radius: 8 }

    contentItem: ColumnLayout {
        spacing: 16
        Label {
            text: qsTr("Correct Transcript")
            font.pixelSize: 17
            font.bold: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Label { text: qsTr("Recognized text"); font.weight: Font.DemiBold }
            TextEdit {
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: root.model.recognizedText
                color: Theme.secondary
                font.pixelSize: Theme.bodySize
                Accessible.name: qsTr("Recognized text: %1").arg(root.model.recognizedText)
            }
            Label { text: qsTr("Correct form"); font.weight: Font.DemiBold }
            TerminologySuggestionTextField {
                id: correctField
                Layout.fillWidth: true
                coordinator: root.model.coordinator
                onAccepted: root.model.save()
            }
            Label {
                text: qsTr("Type a correction or choose a saved term.")
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
            CheckBox {
                objectName: "meetings-all-matches-correction"
                visible: root.model.offersAllMatches
                text: root.model.allMatchesTitle
                checked: root.model.correctsAllMatches
                onToggled: root.model.correctsAllMatches = checked
            }
            CheckBox {
                objectName: "meetings-remember-correction"
                text: qsTr("Remember for future transcripts")
                checked: root.model.rememberForFuture
                onToggled: root.model.rememberForFuture = checked
            }
            Label {
                text: qsTr("The app will use this correction in future transcripts.")
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
            StatusLine {
                objectName: "meetings-correction-error"
                Layout.fillWidth: true
                visible: root.model.errorMessage !== ""
                tone: StatusTone.Failed
                text: root.model.errorMessage
                Accessible.name: qsTr("Correction not saved: %1").arg(root.model.errorMessage)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                text: qsTr("Cancel")
                enabled: !root.model.isSaving
                onClicked: root.model.cancel()
            }
            Button {
                objectName: "meetings-save-correction"
                highlighted: true
                enabled: root.model.canSubmit
                text: root.model.isSaving ? qsTr("Saving…") : qsTr("Correct")
                onClicked: root.model.save()
            }
        }
    }
}
