import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Naming
import Tallyhollow.UI

// One diarized speaker: heading, status, samples, name field with saved-name chips, and the
// separation editor when a presenter offers separation. Holds no state: every value comes
// from the dialog and every action goes back to it.
Rectangle {
    id: root
    required property int index
    required property int number
    required property string label
    required property string timeText
    required property string statusText
    required property string statusSymbol
    required property var samples
    required property bool showsSamples
    required property bool showsNoSampleText
    required property bool playbackFailed
    required property bool hasName
    required property string name
    required property var chips
    required property string disclosure
    required property int hiddenCount
    required property bool offersSeparation
    required property bool isSeparating
    required property bool canSubmitSeparation
    required property bool separationUnavailable
    required property bool offersReanalysis
    required property SpeakerNamingDialogModel dialog

    objectName: "speaker-row-" + label
    implicitHeight: column.implicitHeight + 2 * column.anchors.margins
    radius: 6
    color: Theme.quaternaryFill
    border.color: Theme.separator
    Accessible.role: Accessible.Grouping
    Accessible.name: "Speaker " + number + ", " + statusText

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Speaker " + root.number
                font.weight: Font.Medium
            }
            Item { Layout.fillWidth: true }
            Label {
                text: "(" + root.timeText + ")"
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
        }
        RowLayout {
            spacing: 4
            SymbolIcon {
                Layout.preferredWidth: Theme.captionSize + 2
                Layout.preferredHeight: Theme.captionSize + 2
                symbol: root.statusSymbol
                color: Theme.secondary
            }
            Label {
                objectName: "speaker-status-" + root.label
                text: root.statusText
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
        }
        // One row while it fits, else a column.
        Grid {
            id: sampleButtons
            visible: root.showsSamples
            Layout.fillWidth: true
            readonly property real rowWidth: {
                let total = 0
                for (let i = 0; i < sampleRepeater.count; ++i)
                    total += sampleRepeater.itemAt(i) ? sampleRepeater.itemAt(i).implicitWidth : 0
                return total + 8 * Math.max(0, sampleRepeater.count - 1)
            }
            columns: rowWidth <= column.width ? Math.max(1, sampleRepeater.count) : 1
            columnSpacing: 8
            rowSpacing: 6
            Repeater {
                id: sampleRepeater
                model: root.showsSamples ? root.samples : []
                delegate: SpeakerSampleButton {
                    required property var modelData
                    required property int index
                    title: modelData.title
                    identifier: modelData.identifier
                    onClicked: root.dialog.play(root.index, index)
                }
            }
        }
        Label {
            visible: root.showsNoSampleText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("No reliable voice sample is available. You can still name this speaker.")
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        SectionNotice {
            visible: root.playbackFailed
            Layout.fillWidth: true
            tone: NoticeTone.Quiet
            a11yID: "speaker-naming-notice"
            message: qsTr("Couldn't play this sample: the recording's audio is unavailable. You can still rename speakers.")
        }
        AccessibleTextField {
            visible: root.hasName
            Layout.fillWidth: true
            identifier: "speaker-name-" + root.label
            placeholderText: qsTr("Name")
            value: root.name
            onEdited: function(text) { root.dialog.setName(root.index, text) }
        }
        SpeakerKnownChips {
            visible: root.hasName && root.chips.length > 0
            Layout.fillWidth: true
            speakerLabel: root.label
            chips: root.chips
            disclosure: root.disclosure
            hiddenCount: root.hiddenCount
            onChosen: function(chosenName) { root.dialog.setName(root.index, chosenName) }
            onExpand: function(expanded) { root.dialog.setKnownExpanded(root.index, expanded) }
        }
        Button {
            objectName: "separate-samples-" + root.label
            visible: root.offersSeparation
            text: qsTr("Samples Are from Different People…")
            font.pixelSize: Theme.captionSize
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Compare the samples and separate this voice into two people.")
            onClicked: root.dialog.beginSeparation(root.index)
        }
        SpeakerSeparationEditor {
            visible: root.isSeparating
            Layout.fillWidth: true
            speakerLabel: root.label
            samples: root.samples
            canSubmit: root.canSubmitSeparation
            onPlay: function(sample) { root.dialog.play(root.index, sample) }
            onMark: function(sample, group) { root.dialog.setSampleMark(root.index, sample, group) }
            onCancel: root.dialog.cancelSeparation()
            onSubmit: root.dialog.submitSeparation(root.index)
        }
        SectionNotice {
            visible: !root.isSeparating && root.separationUnavailable
            Layout.fillWidth: true
            tone: NoticeTone.Quiet
            a11yID: "speaker-naming-notice"
            message: qsTr("Detailed voice data isn't available. Re-analyze speakers before separating this voice.")
            actions: root.offersReanalysis ? [reanalyzeAction] : []
            NoticeAction {
                id: reanalyzeAction
                title: qsTr("Re-analyze Speakers…")
                onTriggered: root.dialog.showReanalysis()
            }
        }
    }
}
