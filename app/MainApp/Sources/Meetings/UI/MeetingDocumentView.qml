import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Meetings
import Tallyhollow.UI

// One stored meeting as a document: title, processing steps, the Summary and Transcript tabs,
// its notices and the playback bar. Everything shown and decided comes from the controller.
Item {
    id: root

    required property MeetingDocumentController document
    property UndoManager undoManager: null
    // The document's find model, for the window's Find menu.
    readonly property FindBarModel findModel: document.findBar

    readonly property int columnWidth: 760
    readonly property bool onSummary: document.shownTab === MeetingDocumentController.ProtocolDoc

    objectName: "meetings-document"
    implicitWidth: 680
    implicitHeight: 720
    onUndoManagerChanged: document.undoManager = undoManager
    Component.onCompleted: document.undoManager = undoManager

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header row in the 760 column.
        RowLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: root.columnWidth + 24
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 12
            spacing: 12

            TitleHeaderView {
                document: root.document
                Layout.fillWidth: true
            }
            TabBar {
                id: tabs
                objectName: "meetings-document-tabs"
                Accessible.name: qsTr("Document")
                currentIndex: root.document.shownTab
                TabButton { text: qsTr("Summary"); width: implicitWidth; onClicked: root.document.pickTab(0) }
                TabButton { text: qsTr("Transcript"); width: implicitWidth; onClicked: root.document.pickTab(1) }
            }
            MoreButton {
                objectName: "meetings-actions-menu"
                commands: root.document.actionsMenu
                menuObjectName: "meetings-actions-menu-menu"
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        // Fixed document controls, each followed by a divider.
        SectionNotice {
            visible: root.document.captureNoticeTop !== ""
            Layout.fillWidth: true
            a11yID: "capture-integrity-notice"
            message: root.document.captureNoticeTop
        }
        ProcessingStepsStrip {
            visible: root.document.showsStrip
            Layout.fillWidth: true
            segments: root.document.stageSegments
            status: root.document.statusLabel
            rows: root.document.stepRows
            expanded: root.document.isStripExpanded
            onToggled: root.document.isStripExpanded = !root.document.isStripExpanded
        }
        Rectangle { visible: root.document.showsStrip; Layout.fillWidth: true; height: 1; color: Theme.separator }
        SectionNotice {
            visible: root.document.showsProfileRepairWarning
            Layout.fillWidth: true
            a11yID: "speaker-profile-repair-warning"
            message: qsTr("The transcript was saved, but the saved voice still needs an update.")
            actions: [
                NoticeAction { title: qsTr("Try Again"); onTriggered: root.document.retryProfileUpdate() }
            ]
        }
        Label {
            visible: root.document.showsMissingVoiceSampleNote
            Layout.fillWidth: true
            Layout.margins: 8
            wrapMode: Text.Wrap
            color: Theme.secondary
            text: qsTr("Speaker names changed, but this meeting has no voice sample to update a saved voice. Review it in People.")
        }
        Repeater {
            model: root.document.postSaveWarnings
            delegate: SectionNotice {
                required property var modelData
                Layout.fillWidth: true
                a11yID: "transcript-correction-notice"
                message: modelData.message
                actions: [
                    NoticeAction { title: qsTr("Dismiss"); onTriggered: root.document.dismissPostSaveWarning(modelData.warning) }
                ]
            }
        }
        FindBar {
            visible: root.document.showsFindBar
            Layout.fillWidth: true
            model: root.document.findBar
        }
        Rectangle { visible: root.document.showsFindBar; Layout.fillWidth: true; height: 1; color: Theme.separator }

        // Content.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "meetings-document-progress"
                anchors.centerIn: parent
                visible: root.document.body === "progress"
                running: visible
            }

            ColumnLayout {
                objectName: "meetings-document-placeholder"
                anchors.fill: parent
                visible: root.document.body === "placeholder"
                spacing: 0

                SummaryPlateView {
                    visible: root.onSummary && root.document.plate.message !== undefined
                    Layout.fillWidth: true
                    Layout.maximumWidth: root.columnWidth
                    Layout.alignment: Qt.AlignHCenter
                    Layout.margins: 12
                    plate: root.document.plate
                    onUpdateRequested: root.document.updateSummary()
                    onSettingsRequested: anchor => root.document.openSettings(anchor)
                }
                EmptyState {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: root.document.placeholder.title ?? ""
                    systemImage: root.document.placeholder.symbol ?? ""
                    message: root.document.placeholder.message ?? ""
                    Button {
                        objectName: "meetings-document-action"
                        visible: (root.document.placeholder.actionTitle ?? "") !== ""
                        text: root.document.placeholder.actionTitle ?? ""
                        onClicked: root.document.runPlaceholderAction()
                    }
                }
            }

            EmptyState {
                objectName: "meetings-document-failed"
                anchors.fill: parent
                visible: root.document.body === "failed"
                title: qsTr("Files Unreadable")
                systemImage: "exclamationmark.triangle"
                message: root.document.failureMessage
            }

            Flickable {
                id: scroller
                objectName: "meetings-document-scroll"
                anchors.fill: parent
                visible: root.document.body === "summary"
                clip: true
                contentWidth: width
                contentHeight: summaryColumn.implicitHeight + 32
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: summaryColumn
                    x: Math.max(16, (scroller.width - width) / 2)
                    y: 16
                    width: Math.min(root.columnWidth, scroller.width - 32)
                    spacing: 16

                    GeneratedOutputDisclosureContainer {
                        Layout.fillWidth: true
                        kind: DisclosureKind.Summary
                        accessory: RowLayout {
                            spacing: 18
                            SummaryTemplatePickerView {
                                visible: root.document.hasTemplates
                                label: root.document.templateLabel
                                choices: root.document.templateChoices
                                onPicked: id => root.document.pickTemplate(id)
                            }
                            SummaryLanguagePickerView {
                                current: root.document.currentLanguage
                                entries: root.document.languageEntries
                                onPicked: language => root.document.pickLanguage(language)
                            }
                        }
                        SummaryPlateView {
                            visible: root.document.plate.message !== undefined
                            Layout.fillWidth: true
                            plate: root.document.plate
                            onUpdateRequested: root.document.updateSummary()
                            onSettingsRequested: anchor => root.document.openSettings(anchor)
                        }
                        SummaryTextView {
                            Layout.fillWidth: true
                            document: root.document.summaryDocument
                            matches: root.document.summaryHighlights
                            currentMatch: root.document.summaryCurrentMatch
                            scroller: scroller
                            onFollowLink: link => root.document.followSummaryLink(link)
                        }
                    }
                }
            }

            Loader {
                id: transcriptSlot
                objectName: "meetings-transcript-slot"
                // The same 760 column as the summary, with its padding.
                anchors { top: parent.top; bottom: parent.bottom; topMargin: 12; horizontalCenter: parent.horizontalCenter }
                width: Math.min(root.columnWidth, parent.width - 32)
                active: root.document.body === "transcript"
                sourceComponent: TranscriptTab {
                    detailModel: root.document.model
                    findModel: root.document.findBar
                    undoManager: root.undoManager
                    player: root.document.audioPlayer
                    actions: root.document.editActions
                    highlightedSeconds: root.document.requestedTranscriptSeconds >= 0
                                        ? root.document.requestedTranscriptSeconds : undefined
                    canSeek: root.document.canSeek
                    unnamedSpeakers: root.document.unnamedSpeakersNotice
                    warnings: root.document.transcriptWarnings
                    onSeek: seconds => root.document.seek(seconds)
                    onEditAllSpeakers: root.document.showsSpeakerReview = true
                    onReviewSpeakers: root.document.reviewSpeakers()
                    onSelectionChanged: selection => root.document.selectTranscript(selection)
                }
            }
            // The actions menu's Correct… opens the tab's sheet; closing that sheet closes the
            // document's correction.
            Connections {
                target: root.document
                function onCorrectionRequested(selection) {
                    if (transcriptSlot.item)
                        transcriptSlot.item.sheetModel.open(selection)
                }
            }
            Connections {
                target: transcriptSlot.item ? transcriptSlot.item.sheetModel : null
                function onStateChanged() {
                    if (!transcriptSlot.item.sheetModel.isOpen && root.document.correctionSheet.id !== undefined)
                        root.document.cancelCorrection()
                }
            }
        }

        // Bottom inset: the capture notice when the meeting has audio, then the playback bar.
        SectionNotice {
            visible: root.document.captureNoticeBottom !== ""
            Layout.fillWidth: true
            a11yID: "capture-integrity-notice"
            message: root.document.captureNoticeBottom
        }
        Loader {
            Layout.preferredHeight: 0
            active: root.document.speakerReview !== null
            sourceComponent: Item {
                SpeakerReviewSheet {
                    sheet: root.document.speakerReview
                    visible: true
                    onClosed: root.document.showsSpeakerReview = false
                }
            }
        }
        PlaybackTransportBar {
            Layout.fillWidth: true
            transport: root.document.transport
            onToggled: root.document.togglePlayback()
            onSought: seconds => root.document.seek(seconds)
            onDownloadRequested: root.document.startDownload()
        }
    }
}
