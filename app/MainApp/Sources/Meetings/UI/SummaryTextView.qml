import QtQuick
import QtQuick.Controls
import Tallyhollow.Meetings
import Tallyhollow.UI

// The styled summary: read-only, selectable and copyable, at the full height its text needs
// inside the document's scroll column. Find matches are painted; the current one is brought
// into view with 60 px of room above and below. Every link goes to `linkActivated`.
TextEdit {
    id: root

    property var styledDocument: null   // a QTextDocument; while null, `markdown` is styled here
    property string markdown: ""
    property var matches: []
    property int currentMatch: -1
    property Flickable scroller: null
    signal followLink(string link)

    objectName: "meetings-summary-document"
    readOnly: true
    selectByMouse: true
    persistentSelection: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.RichText
    color: Theme.primary
    selectedTextColor: Theme.system.highlightedText
    selectionColor: Theme.system.highlight
    font.pixelSize: Theme.bodySize
    Accessible.name: qsTr("Meeting summary")
    Accessible.role: Accessible.StaticText
    onLinkActivated: link => root.followLink(link)

    HoverHandler {
        cursorShape: root.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }

    SummaryTextViewFiller {
        id: filler
        target: root.textDocument
        document: root.styledDocument
        markdown: root.markdown
        matches: root.matches
        currentMatch: root.currentMatch
        accentColor: Theme.system.highlight
        onRevealRequested: (begin, end) => {
            if (!root.scroller)
                return
            const top = root.positionToRectangle(begin)
            const bottom = root.positionToRectangle(end)
            const mapped = root.mapToItem(root.scroller.contentItem, 0, top.y)
            const from = mapped.y - 60
            const to = mapped.y + (bottom.y + bottom.height - top.y) + 60
            if (from < root.scroller.contentY)
                root.scroller.contentY = Math.max(0, from)
            else if (to > root.scroller.contentY + root.scroller.height)
                root.scroller.contentY = Math.min(to - root.scroller.height,
                                                  Math.max(0, root.scroller.contentHeight - root.scroller.height))
        }
    }
}
