import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Naming
import Tallyhollow.UI

// The speaker naming dialog: header, notices, re-analysis controls, similar-voice warnings,
// one row per speaker and the footer; the attestation sheet over it. Save is Ctrl+Return,
// keep-for-later Escape.
Item {
    id: root
    required property SpeakerNamingDialogModel dialog

    objectName: "speaker-naming-dialog"
    implicitWidth: 720
    implicitHeight: 720

    Component.onCompleted: root.dialog.appeared()
    Component.onDestruction: root.dialog.disappeared()

    readonly property bool footerActs: !root.dialog.analyzing && !root.dialog.graceActive && !root.dialog.attestationOpen
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: root.footerActs
        onActivated: root.dialog.save()
    }
    Shortcut {
        sequence: "Escape"
        enabled: root.footerActs
        onActivated: root.dialog.keepForLater()
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 24
        anchors.bottomMargin: 24
        spacing: 16

        SpeakerReviewHeader {
            Layout.fillWidth: true
            title: root.dialog.title
            meetingTitle: root.dialog.meetingTitle
            countLine: root.dialog.speakerCountLine
            stageText: root.dialog.stageText
            canReanalyze: root.dialog.canReanalyze
            onReanalyze: root.dialog.toggleReanalysis()
        }
        SectionNotice {
            visible: root.dialog.saveError !== ""
            Layout.fillWidth: true
            tone: NoticeTone.Attention
            a11yID: "speaker-naming-notice"
            message: root.dialog.saveError
            actions: [tryAgainSave]
            NoticeAction {
                id: tryAgainSave
                title: qsTr("Try Again")
                onTriggered: root.dialog.save()
            }
        }
        SectionNotice {
            visible: root.dialog.showsRetranscribedNotice
            Layout.fillWidth: true
            tone: NoticeTone.Attention
            a11yID: "speaker-naming-notice"
            message: qsTr("Transcript was transcribed again. Review the wording before saving.")
        }
        RowLayout {
            visible: root.dialog.foundVoicesLine !== ""
            Layout.fillWidth: true
            SymbolIcon {
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                symbol: "checkmark.circle"
                color: Theme.secondary
            }
            Label {
                objectName: "speaker-found-voices"
                Layout.fillWidth: true
                text: root.dialog.foundVoicesLine
                color: Theme.secondary
                font.pixelSize: Theme.calloutSize
            }
        }
        SectionNotice {
            visible: root.dialog.analysisFailure !== ""
            Layout.fillWidth: true
            tone: root.dialog.canReanalyze ? NoticeTone.Attention : NoticeTone.Quiet
            a11yID: root.dialog.canReanalyze ? "speaker-analysis-error" : "speaker-naming-notice"
            message: root.dialog.analysisFailure
            actions: root.dialog.canReanalyze ? [tryAgainAnalysis, useAutomatic] : []
            NoticeAction {
                id: tryAgainAnalysis
                title: qsTr("Try Again")
                onTriggered: root.dialog.analyze()
            }
            NoticeAction {
                id: useAutomatic
                title: qsTr("Use Automatic")
                onTriggered: root.dialog.useAutomatic()
            }
        }
        SectionNotice {
            visible: root.dialog.showsLocalOnlyNotice
            Layout.fillWidth: true
            tone: NoticeTone.Quiet
            a11yID: "speakerNamingLocalOnlyNotice"
            message: qsTr("Names apply to this meeting only. Turn on recognizing people across meetings in Settings → Speakers to reuse them later.")
            actions: root.dialog.canOpenSettings ? [openSettings] : []
            NoticeAction {
                id: openSettings
                title: qsTr("Open Settings")
                a11yID: "speakerNamingOpenSettings"
                onTriggered: root.dialog.openSettings()
            }
        }
        RowLayout {
            visible: root.dialog.showsUndoSplit
            Layout.fillWidth: true
            SymbolIcon {
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                symbol: "person.2"
                color: Theme.primary
            }
            Label {
                text: qsTr("This speaker was separated into two people.")
                font.pixelSize: Theme.calloutSize
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "speaker-undo-split"
                text: qsTr("Undo Split")
                onClicked: root.dialog.undoSplit()
            }
        }
        SpeakerReanalysisControls {
            objectName: "speaker-reanalysis-controls"
            visible: root.dialog.showsReanalysis
            Layout.fillWidth: true
            exact: root.dialog.exactCount
            count: root.dialog.rerunCount
            effect: root.dialog.reanalysisEffect
            onModeChosen: function(exact) { root.dialog.setExactCount(exact) }
            onCountChosen: function(count) { root.dialog.setRerunCount(count) }
            onCancel: root.dialog.hideReanalysis()
            onAnalyze: root.dialog.analyze()
        }
        Repeater {
            model: root.dialog.warnings
            delegate: SectionNotice {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                tone: NoticeTone.Attention
                a11yID: "speaker-similarity-warning"
                message: modelData.message
                actions: [same, different]
                NoticeAction {
                    id: same
                    title: qsTr("Same Person")
                    a11yID: "same-person-" + modelData.first + "-" + modelData.second
                    onTriggered: root.dialog.sameSpeaker(index)
                }
                NoticeAction {
                    id: different
                    title: qsTr("Different People")
                    a11yID: "different-people-" + modelData.first + "-" + modelData.second
                    onTriggered: root.dialog.differentSpeakers(index)
                }
            }
        }
        ScrollView {
            id: scroller
            objectName: "speaker-rows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 260
            enabled: !root.dialog.analyzing
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            Column {
                width: scroller.availableWidth
                spacing: 16
                Repeater {
                    model: root.dialog.rows
                    delegate: SpeakerRow {
                        width: parent ? parent.width : 0
                        dialog: root.dialog
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }
        SpeakerReviewFooter {
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            counts: root.dialog.footerCounts
            analyzing: root.dialog.analyzing
            graceActive: root.dialog.graceActive
            leaveTitle: root.dialog.leaveTitle
            saveTitle: root.dialog.saveTitle
            onCancelAnalysis: root.dialog.cancelAnalysis()
            onKeepForLater: root.dialog.keepForLater()
            onSave: root.dialog.save()
        }
    }

    PersonAttestationSheet {
        id: sheet
        names: root.dialog.attestationNames
        onSaved: function(checked) { root.dialog.completeAttestation(checked) }
        onCancelled: root.dialog.cancelAttestation()
    }
    Connections {
        target: root.dialog
        function onChanged() { root.syncSheet() }
    }
    function syncSheet() {
        if (root.dialog.attestationOpen && !sheet.opened)
            sheet.open()
        else if (!root.dialog.attestationOpen && sheet.opened) {
            sheet.savedOnce = true
            sheet.close()
        }
    }
}
