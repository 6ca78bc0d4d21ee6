import QtQuick
import Tallyhollow.UI

// The caption that marks machine-written text; selectable like any text.
TextEdit {
    id: root
    property int kind: DisclosureKind.Summary

    objectName: kind === DisclosureKind.Summary ? "meetings-summary-disclosure"
              : kind === DisclosureKind.AskAnswer ? "ask-answer-disclosure"
              : "meetings-transcript-disclosure"
    text: kind === DisclosureKind.Transcript ? qsTr("Automatic transcription") : qsTr("AI-generated. Review for accuracy.")
    readOnly: true
    selectByMouse: true
    font.pixelSize: Theme.captionSize
    color: Theme.secondary
    selectionColor: Theme.system.highlight
    selectedTextColor: Theme.system.highlightedText
}
