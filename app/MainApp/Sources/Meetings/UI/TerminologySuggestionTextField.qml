import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.Meetings

// The corrected form of a phrase, with the fitting Dictionary terms listed under the field.
AccessibleTextField {
    id: field
    required property TerminologySuggestionCoordinator coordinator

    identifier: "meetings-correction-field"
    //: Placeholder in the transcript correction field.
    placeholderText: qsTr("Enter the correct spelling")
    //: Accessibility label for the transcript correction field.
    Accessible.name: qsTr("Correct form")
    value: coordinator.text
    onEdited: text => coordinator.textEdited(text)
    Component.onDestruction: coordinator.fieldClosed()

    Popup {
        id: list
        objectName: "meetings-correction-suggestions"
        y: field.height
        width: field.width
        padding: 0
        closePolicy: Popup.NoAutoClose
        visible: field.activeFocus && field.coordinator.suggestions.length > 0

        contentItem: Column {
            Repeater {
                model: field.coordinator.suggestions.slice(0, 5)
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    required property int index
                    width: list.width
                    contentItem: Column {
                        Label { text: row.modelData.title }
                        Label {
                            text: row.modelData.detail
                            visible: text.length > 0
                            opacity: 0.7
                        }
                    }
                    onClicked: field.coordinator.choose(row.index)
                }
            }
        }
    }
}
