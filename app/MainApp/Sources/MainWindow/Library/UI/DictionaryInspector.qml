import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Library

// The term inspector: the correct form, the recognized spellings and the apply switch, with
// the add bar while a new term is drafted. Edits are committed as fields are left.
Item {
    id: root
    objectName: "dictionary-inspector"
    required property DictionarySectionModel section
    readonly property DictionaryInspectorModel model: inspector

    DictionaryInspectorModel {
        id: inspector
        section: root.section
    }
    Component.onDestruction: inspector.disappear()

    component Header: Text {
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        font.weight: Font.Medium
    }
    component Footer: Text {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
    }

    Flickable {
        anchors.fill: parent
        anchors.bottomMargin: addBar.visible ? addBar.height : 0
        contentHeight: form.implicitHeight + 28
        clip: true

        ColumnLayout {
            id: form
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 6

            Header { text: "Term" }
            TextField {
                id: correctFormField
                objectName: "dictionary-term-field"
                Layout.fillWidth: true
                placeholderText: "Correct form"
                Accessible.name: "Correct form"
                text: inspector.correctForm
                onTextEdited: inspector.correctForm = text
                onAccepted: inspector.submitCorrectForm()
                onActiveFocusChanged: inspector.focusField(activeFocus ? "correctForm" : "")
            }
            StatusLine {
                objectName: "dictionary-term-problem"
                Layout.fillWidth: true
                visible: inspector.correctFormProblem !== ""
                tone: StatusTone.Failed
                text: inspector.correctFormProblem
            }
            Footer { objectName: "dictionary-term-footer"; text: inspector.correctFormFooter }

            Item { Layout.preferredHeight: 8 }
            Header { text: "Recognized as" }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(120, spellingsField.implicitHeight)
                TextArea {
                    id: spellingsField
                    objectName: "dictionary-variants-field"
                    Accessible.name: "Recognized spellings"
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: Theme.bodySize
                    text: inspector.spellings
                    onTextChanged: if (text !== inspector.spellings) inspector.spellings = text
                    onActiveFocusChanged: inspector.focusField(activeFocus ? "recognizedSpellings" : "")
                }
            }
            StatusLine {
                objectName: "dictionary-variants-problem"
                Layout.fillWidth: true
                visible: inspector.spellingsProblem !== ""
                tone: StatusTone.Failed
                text: inspector.spellingsProblem
            }
            Footer { objectName: "dictionary-variants-footer"; text: inspector.spellingsFooter }

            Item { Layout.preferredHeight: 8 }
            Switch {
                objectName: "dictionary-toggle-pause"
                text: "Apply to future transcripts"
                checked: inspector.isApplied
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => inspector.isApplied)
                    inspector.setApplied(wanted)
                }
            }
            Footer { objectName: "dictionary-applied-footer"; text: inspector.appliedFooter }
        }
    }

    Rectangle {
        id: addBar
        objectName: "dictionary-add-bar"
        visible: inspector.isAdding
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: barRow.implicitHeight + 20
        color: Theme.material
        Rectangle { width: parent.width; height: 1; color: Theme.separator }
        RowLayout {
            id: barRow
            anchors.fill: parent
            anchors.margins: 10
            BusyIndicator {
                visible: inspector.isSaving
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "dictionary-cancel-add"
                text: "Cancel"
                onClicked: inspector.cancelAdd()
            }
            Button {
                objectName: "dictionary-confirm-add"
                text: "Add Term"
                highlighted: true
                enabled: inspector.canAdd
                onClicked: inspector.add()
            }
        }
    }
    Shortcut {
        enabled: inspector.isAdding
        sequence: StandardKey.Cancel
        onActivated: inspector.cancelAdd()
    }
    Shortcut {
        enabled: inspector.isAdding && !correctFormField.activeFocus
        sequences: ["Return", "Enter"]
        onActivated: inspector.add()
    }
    Connections {
        target: correctFormField
        enabled: inspector.isAdding
        function onAccepted() { inspector.add() }
    }
}
