import QtQuick
import QtQuick.Controls
import Tallyhollow.Meetings
import Tallyhollow.UI

// The styled summary: read-only, selectable and copyable, at the full height its text needs
// inside the document's scroll column. Find matches are painted; the current one is brought
// into view with 60 px of room above and below. Every link goes to `followLink`.
SummaryTextViewItem {
    id: root

    property Flickable scroller: null
    signal followLink(string link)

    objectName: "meetings-summary-document"
    accentColor: Theme.system.highlight
    selectionColor: Theme.system.highlight
    selectedTextColor: Theme.system.highlightedText
    activeFocusOnTab: true
    Accessible.name: qsTr("Meeting summary")
    // Painted, so a screen reader gets the words from here.
    Accessible.description: root.text
    Accessible.role: Accessible.StaticText
    onLinkActivated: link => root.followLink(link)

    onRevealRequested: (top, bottom) => {
        if (!root.scroller)
            return
        const from = root.mapToItem(root.scroller.contentItem, 0, top).y - 60
        const to = root.mapToItem(root.scroller.contentItem, 0, bottom).y + 60
        if (from < root.scroller.contentY)
            root.scroller.contentY = Math.max(0, from)
        else if (to > root.scroller.contentY + root.scroller.height)
            root.scroller.contentY = Math.min(to - root.scroller.height,
                                              Math.max(0, root.scroller.contentHeight - root.scroller.height))
    }
}
