import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.Meetings
import "TranscriptHighlight.js" as Highlight

// The Transcript tab of a meeting document: disclosure, notices, then the turns (or the lines of
// an old transcript without turns). Everything shown is derived by the tab model.
FocusScope {
    id: root
    property QtObject detailModel: null
    required property FindBarModel findModel
    property UndoManager undoManager: null
    property QtObject player: null
    property TranscriptEditActions actions: null
    property var highlightedSeconds: undefined
    property bool canSeek: false
    property string unnamedSpeakers: ""
    property var warnings: []          // [{message, detail}]
    property color accentColor: Theme.system.highlight
    readonly property alias tabModel: transcriptModel
    readonly property alias sheetModel: correctionModel
    readonly property alias speech: speechEngine

    signal seek(real seconds)
    signal editAllSpeakers()
    signal reviewSpeakers()
    signal selectionChanged(var selection)

    objectName: "meetings-transcript-tab"

    TranscriptTabModel {
        id: transcriptModel
        detailModel: root.detailModel
        player: root.player
        findModel: root.findModel
        highlightedSeconds: root.highlightedSeconds
        dark: Theme.system.window.hslLightness < 0.5
    }
    TranscriptSpeech {
        id: speechEngine
    }
    CorrectionSheetModel {
        id: correctionModel
        actions: root.actions
        undoManager: root.undoManager
        tabModel: transcriptModel
    }

    Column {
        id: header
        width: parent.width
        spacing: 8
        GeneratedOutputDisclosure { kind: DisclosureKind.Transcript }
        Repeater {
            model: root.warnings
            delegate: SectionNotice {
                required property var modelData
                width: header.width
                tone: NoticeTone.Attention
                message: modelData.message
                detail: modelData.detail || ""
                a11yID: "meetings-processing-warning"
            }
        }
        SectionNotice {
            width: header.width
            visible: root.unnamedSpeakers !== ""
            tone: NoticeTone.Quiet
            message: root.unnamedSpeakers
            detail: qsTr("The summary is written once they are named.")
            a11yID: "meetings-speakers-notice"
            actions: [
                NoticeAction {
                    title: qsTr("Review Speakers")
                    a11yID: "meetings-review-speakers-notice"
                    onTriggered: root.reviewSpeakers()
                }
            ]
        }
    }

    ListView {
        id: turnList
        objectName: "meetings-transcript-turns"
        visible: transcriptModel.hasTurns
        anchors { top: header.bottom; topMargin: 8; left: parent.left; right: parent.right; bottom: parent.bottom }
        clip: true
        spacing: 2
        reuseItems: false
        boundsBehavior: Flickable.StopAtBounds
        model: transcriptModel.turns
        ScrollBar.vertical: ScrollBar {}
        delegate: TranscriptTurnRow {
            width: turnList.width - 12
            tab: root
        }
        Behavior on contentY {
            id: centring
            enabled: false
            NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }
        function centre(row) {
            if (row < 0)
                return
            const from = contentY
            positionViewAtIndex(row, ListView.Center)
            const to = contentY
            centring.enabled = false
            contentY = from
            centring.enabled = true
            contentY = to
            centring.enabled = false
        }
        Component.onCompleted: {
            const target = transcriptModel.initialTurnScrollTarget()
            if (target !== undefined && target !== null)
                positionViewAtIndex(transcriptModel.rowOfTurn(target), ListView.Center)
        }
    }

    ListView {
        id: lineList
        objectName: "meetings-transcript-lines"
        visible: !transcriptModel.hasTurns
        anchors.fill: turnList
        clip: true
        spacing: 2
        model: transcriptModel.lines
        ScrollBar.vertical: ScrollBar {}
        delegate: TextEdit {
            required property var modelData
            width: lineList.width - 12
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.RichText
            font.pixelSize: Theme.calloutSize
            color: Theme.primary
            selectionColor: Theme.system.highlight
            text: Highlight.html(modelData.text, modelData.spans, root.accentColor)
        }
        Component.onCompleted: {
            const target = transcriptModel.initialLineScrollTarget()
            if (target !== undefined && target !== null)
                positionViewAtIndex(target, ListView.Center)
        }
    }

    Connections {
        target: transcriptModel
        function onScrollToTurn(turnID) { turnList.centre(transcriptModel.rowOfTurn(turnID)) }
        function onScrollToLine(line) { lineList.positionViewAtIndex(line, ListView.Center) }
    }

    TranscriptCorrectionSheet {
        model: correctionModel
        anchors.centerIn: Overlay.overlay
    }
}
