import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Naming

// One saved person: the name, edited in place and applied when the field is left, the person's
// commands, facts and recognition statistics.
ScrollView {
    id: root
    required property KnownVoicesModel voices
    objectName: "people-inspector"

    readonly property string shownName: root.voices.inspected.name || ""
    property string draft: shownName
    property string draftOwner: shownName
    readonly property var verdict: root.voices.nameVerdict(draft, draftOwner)

    // A completed rename moves the field to the new name while this runs: keep that.
    function leave() {
        const owner = draftOwner
        const next = root.voices.leaveName(draft, owner)
        if (draftOwner === owner)
            draft = next
    }

    // Another person selected, or this one renamed: a valid name typed for the previous person
    // is applied first.
    onShownNameChanged: {
        if (draftOwner !== "" && draftOwner !== shownName)
            root.voices.leaveName(draft, draftOwner)
        draft = shownName
        draftOwner = shownName
    }
    Component.onDestruction: if (draftOwner !== "") root.voices.leaveName(draft, draftOwner)

    contentWidth: availableWidth
    ColumnLayout {
        width: root.availableWidth
        spacing: 14

        // Identity
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Label { text: "Name" }
                TextField {
                    id: nameField
                    objectName: "people-name-field"
                    Accessible.name: "Name"
                    Layout.fillWidth: true
                    horizontalAlignment: TextInput.AlignRight
                    text: root.draft
                    onTextEdited: root.draft = text
                    onEditingFinished: root.leave()
                }
                ObjectCommandMenu {
                    a11yID: "people-more-menu"
                    commands: root.voices.inspectorCommands
                }
            }
            StatusLine {
                objectName: "people-name-taken"
                visible: root.verdict.taken
                tone: StatusTone.Attention
                text: root.verdict.status
            }
            Button {
                objectName: "people-merge-into-existing"
                visible: root.verdict.taken
                text: root.verdict.mergeTitle
                onClicked: root.voices.mergeInto(root.verdict.name)
            }
            Label {
                objectName: "people-name-footer"
                Layout.fillWidth: true
                visible: text !== ""
                wrapMode: Text.Wrap
                text: root.verdict.footer
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        // Facts
        GridLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            columns: 2
            rowSpacing: 6
            Label { text: "Samples" }
            Label { objectName: "people-facts-samples"; Layout.alignment: Qt.AlignRight; text: root.voices.inspected.samples || "" }
            Label { text: "Times used" }
            Label { objectName: "people-facts-uses"; Layout.alignment: Qt.AlignRight; text: root.voices.inspected.useCount || "" }
            Label { text: "Last heard" }
            Label { objectName: "people-facts-last-heard"; Layout.alignment: Qt.AlignRight; text: root.voices.inspected.lastHeard || "" }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        Loader {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            active: root.voices.inspectorStats !== null
            sourceComponent: RecognitionStatsView { stats: root.voices.inspectorStats }
        }
    }
}
