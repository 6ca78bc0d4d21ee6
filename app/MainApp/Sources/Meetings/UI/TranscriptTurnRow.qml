import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.Meetings
import "TranscriptHighlight.js" as Highlight

// One turn: the speaker header where a new speaker starts, then time stamp and text, tinted
// while it is the active turn.
Column {
    id: row
    required property var tab
    required property int index
    required property var turnID
    required property string timestamp
    required property real startSeconds
    required property string speaker
    required property bool showsHeader
    required property color speakerColor
    required property var speakerSpans
    required property string turnText
    required property var textContent
    required property bool isActive

    spacing: 2

    SpeakerRenameModel {
        id: rename
        actions: row.tab.actions
        undoManager: row.tab.undoManager
        originalName: row.speaker
        onEditAllRequested: row.tab.editAllSpeakers()
    }

    Item {
        width: row.width
        height: headerButton.height + 10
        visible: row.showsHeader
        AbstractButton {
            id: headerButton
            objectName: "meetings-speaker-header-" + row.turnID
            y: 10
            padding: 0
            hoverEnabled: true
            Accessible.name: row.speaker
            contentItem: Text {
                textFormat: Text.RichText
                text: Highlight.html(row.speaker, row.speakerSpans, row.tab.accentColor)
                color: row.speakerColor
                font.pixelSize: Theme.bodySize - 1
                font.weight: Font.DemiBold
            }
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Rename this speaker")
            ToolTip.delay: 600
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            onClicked: rename.open()
        }
        TranscriptSpeakerRenamePopover {
            model: rename
            y: headerButton.y + headerButton.height + 4
        }
    }

    Rectangle {
        width: row.width
        height: turnContent.height + 4
        radius: 4
        color: row.isActive ? Qt.rgba(row.tab.accentColor.r, row.tab.accentColor.g, row.tab.accentColor.b, 0.15)
                            : "transparent"
        objectName: row.isActive ? "meetings-active-turn" : ""

        Row {
            id: turnContent
            x: 6
            y: 2
            width: parent.width - 12
            spacing: 10
            AbstractButton {
                id: stamp
                width: 56
                height: stampText.implicitHeight
                enabled: row.tab.canSeek
                hoverEnabled: true
                Accessible.name: row.timestamp
                contentItem: Text {
                    id: stampText
                    text: row.timestamp
                    horizontalAlignment: Text.AlignRight
                    font.pixelSize: Theme.captionSize
                    color: row.tab.canSeek ? row.tab.accentColor : Theme.secondary
                }
                ToolTip.visible: row.tab.canSeek && hovered
                ToolTip.text: qsTr("Jump to %1").arg(row.timestamp)
                ToolTip.delay: 600
                HoverHandler { enabled: row.tab.canSeek; cursorShape: Qt.PointingHandCursor }
                onClicked: row.tab.seek(row.startSeconds)
            }
            TranscriptTurnTextView {
                width: turnContent.width - stamp.width - turnContent.spacing
                turnID: row.turnID
                textContent: row.textContent
                tab: row.tab
            }
        }
    }
}
