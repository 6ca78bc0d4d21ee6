import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// One answer, claim by claim with its citation chips, a low-confidence warning, the disclosure
// and the footer. Positioned by columns of known width: wrapped text in layouts loops.
Rectangle {
    id: root
    required property var exchange
    signal openCitation(int number)

    objectName: "ask-answer-bubble"
    implicitHeight: column.height + 24
    radius: 8
    color: Qt.darker(Theme.system.window, Theme.system.window.hslLightness > 0.5 ? 1.03 : 0.82)
    border.color: Theme.separator
    border.width: 0.5

    Column {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 10

        StatusLine {
            objectName: "ask-low-confidence"
            visible: root.exchange.uncertain === true
            width: column.width
            tone: StatusTone.Attention
            text: qsTr("Low confidence: check the sources")
        }
        Repeater {
            model: root.exchange.claims
            delegate: Column {
                id: claim
                required property var modelData
                width: column.width
                spacing: 6
                TextEdit {
                    objectName: "ask-claim-text"
                    visible: claim.modelData.text.length > 0
                    width: claim.width
                    text: claim.modelData.text
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Theme.primary
                    selectionColor: Theme.system.highlight
                    selectedTextColor: Theme.system.highlightedText
                    font.pixelSize: Theme.bodySize
                }
                ChipFlow {
                    visible: claim.modelData.citations.length > 0
                    width: claim.width
                    height: contentHeight
                    spacing: 6
                    Repeater {
                        model: claim.modelData.citations
                        delegate: AskCitationChip {
                            required property var modelData
                            citation: modelData
                            onClicked: root.openCitation(modelData.number)
                        }
                    }
                }
            }
        }
        GeneratedOutputDisclosure {
            kind: DisclosureKind.AskAnswer
            width: column.width
        }
        Rectangle {
            width: column.width
            height: 1
            color: Theme.separator
        }
        Text {
            objectName: "ask-answer-footer"
            width: column.width
            text: root.exchange.footer
            color: Theme.secondary
            font.pixelSize: Theme.captionSize - 1
            wrapMode: Text.Wrap
        }
    }
}
