import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Library

// The template inspector: name, when it applies, its sections, the shared base prompt and the
// assembled length. Built-in templates are read-only with an offer to duplicate.
Item {
    id: root
    objectName: "templates-inspector"
    required property TemplatesSectionModel section
    readonly property TemplateInspectorModel model: inspector

    TemplateInspectorModel {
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
        anchors.bottomMargin: bar.height
        contentHeight: form.implicitHeight + 28
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 6

            SectionNotice {
                Layout.fillWidth: true
                visible: inspector.isBuiltIn
                tone: NoticeTone.Quiet
                message: "Built-in templates can't be changed."
                detail: "The copy is yours to edit, and it is selected as soon as it is made."
                inForm: true
                a11yID: "templates-built-in-notice"
                actions: [
                    NoticeAction {
                        title: "Duplicate"
                        a11yID: "templates-duplicate-built-in"
                        onTriggered: inspector.duplicate()
                    }
                ]
            }

            Header { text: "Template" }
            TextField {
                objectName: "templates-name-field"
                Layout.fillWidth: true
                placeholderText: "Name"
                Accessible.name: "Name"
                enabled: !inspector.isBuiltIn
                text: inspector.name
                onTextEdited: inspector.name = text
                onAccepted: inspector.isAdding ? inspector.add() : inspector.submitName()
                onActiveFocusChanged: inspector.focusField(activeFocus ? "name" : "")
            }
            StatusLine {
                objectName: "templates-name-problem"
                Layout.fillWidth: true
                visible: inspector.nameProblem !== ""
                tone: StatusTone.Failed
                text: inspector.nameProblem
            }

            Item { Layout.preferredHeight: 8 }
            Header { text: "When this template applies" }
            TextArea {
                objectName: "templates-description-field"
                Layout.fillWidth: true
                Layout.minimumHeight: 44
                Layout.maximumHeight: 110
                placeholderText: "A meeting where\u2026"
                wrapMode: TextEdit.Wrap
                enabled: !inspector.isBuiltIn
                text: inspector.templateDescription
                onTextChanged: if (text !== inspector.templateDescription) inspector.templateDescription = text
                onActiveFocusChanged: inspector.focusField(activeFocus ? "description" : "")
            }
            Footer { text: "Read by the model when it detects a meeting's type. Describe the meeting, not the document." }

            Item { Layout.preferredHeight: 8 }
            Header { text: "Sections" }
            TextArea {
                objectName: "templates-fragment-field"
                Layout.fillWidth: true
                Layout.minimumHeight: 220
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: Theme.bodySize
                enabled: !inspector.isBuiltIn
                text: inspector.sections
                onTextChanged: if (text !== inspector.sections) inspector.sections = text
                onActiveFocusChanged: inspector.focusField(activeFocus ? "sections" : "")
            }
            StatusLine {
                objectName: "templates-fragment-problem"
                Layout.fillWidth: true
                visible: inspector.sectionsProblem !== ""
                tone: StatusTone.Failed
                text: inspector.sectionsProblem
            }
            Footer { text: "The sections this summary should have, and what to look for in each. Markdown headings." }

            Item { Layout.preferredHeight: 8 }
            RowDisclosureGroup {
                objectName: "templates-base-prompt"
                Layout.fillWidth: true
                title: "Shared base prompt (fixed)"
                expanded: inspector.isBaseExpanded
                onExpandedChanged: inspector.isBaseExpanded = expanded
                TextEdit {
                    topPadding: 6
                    width: form.width
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: inspector.basePrompt
                    color: Theme.secondary
                    font.family: "monospace"
                    font.pixelSize: Theme.captionSize
                }
            }
        }
    }

    Rectangle {
        id: bar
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
            spacing: 10
            Text {
                objectName: "templates-assembled-length"
                text: inspector.assembledLength
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
                ToolTip.text: "A longer prompt leaves a local model less room for the transcript."
                ToolTip.visible: lengthHover.hovered
                HoverHandler { id: lengthHover }
            }
            Item { Layout.fillWidth: true }
            BusyIndicator {
                visible: inspector.isSaving
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Button {
                objectName: "templates-cancel-add"
                visible: inspector.isAdding
                text: "Cancel"
                onClicked: inspector.cancelAdd()
            }
            Button {
                objectName: "templates-confirm-add"
                visible: inspector.isAdding
                text: "Add Template"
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
}
