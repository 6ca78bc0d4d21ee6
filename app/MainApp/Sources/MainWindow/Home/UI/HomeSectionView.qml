import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// Home: a scrolling dashboard of cards in one column, or from 900 wide the search bar above two
// columns. The model decides which cards show and what they say.
Item {
    id: root
    required property HomeSectionModel home
    objectName: "home-section"

    readonly property var layout: { root.home.cards; return root.home.columns(root.width) }
    readonly property real contentWidth: Math.max(0, Math.min(root.width, root.layout.contentCap) - 40)
    readonly property bool twoColumns: root.layout.leading.length > 0 || root.layout.trailing.length > 0

    component CardStack: ColumnLayout {
        id: stack
        required property var kinds
        required property bool narrow
        spacing: 16
        // `kinds` is a new list at every change of width, mostly naming the same cards. The cards
        // are made again only when the names change, and then after the layout pass that changed
        // them: cards dropped while an enclosing layout arranges them leave it holding deleted items.
        readonly property string wantedKinds: stack.kinds.join(",")
        property string shownKinds: ""
        function showWanted() { stack.shownKinds = stack.wantedKinds }
        onWantedKindsChanged: Qt.callLater(stack.showWanted)
        Component.onCompleted: stack.showWanted()
        Repeater {
            model: stack.shownKinds === "" ? [] : stack.shownKinds.split(",")
            Loader {
                required property string modelData
                Layout.fillWidth: true
                sourceComponent: modelData === "askBar" ? searchBar
                               : modelData === "setup" ? setupCard
                               : modelData === "status" ? statusCard
                               : modelData === "permissions" ? permissionCard
                               : modelData === "needsAttention" ? attentionCard
                               : modelData === "processing" ? queueCard
                               : modelData === "insights" ? (stack.narrow ? insightsNarrow : insightsWide)
                               : modelData === "recentMeetings" ? recentCard
                               : modelData === "tips" ? tipCard : null
            }
        }
    }

    Component { id: searchBar; HomeSearchBar { home: root.home } }
    Component { id: setupCard; HomeSetupCard { home: root.home } }
    Component { id: statusCard; HomeStatusCard { home: root.home } }
    Component { id: permissionCard; HomePermissionCard { home: root.home } }
    Component { id: attentionCard; HomeAttentionCard { home: root.home } }
    Component { id: queueCard; HomeQueueCard { queue: root.home.queueCard } }
    Component { id: insightsNarrow; HomeInsightsCard { home: root.home; narrow: true } }
    Component { id: insightsWide; HomeInsightsCard { home: root.home; narrow: false } }
    Component { id: recentCard; HomeRecentCard { home: root.home } }
    Component { id: tipCard; HomeTipCard { home: root.home } }

    Flickable {
        id: flick
        // Laid out only once it has a width: wrapped texts measured at width 0 would leave
        // their rows too tall or too short after the first resize.
        visible: root.width > 0
        objectName: "home-scroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: page.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: page
            visible: flick.visible
            x: (flick.width - root.contentWidth) / 2
            y: 20
            width: root.contentWidth
            spacing: 16
            CardStack {
                Layout.fillWidth: true
                visible: root.layout.fullWidth.length > 0
                kinds: root.layout.fullWidth
                narrow: false
            }
            RowLayout {
                Layout.fillWidth: true
                visible: root.twoColumns
                spacing: 16
                CardStack {
                    // Halves whatever the cards' texts would like: a long line wraps or elides.
                    Layout.preferredWidth: (page.width - 16) / 2
                    Layout.maximumWidth: (page.width - 16) / 2
                    Layout.alignment: Qt.AlignTop
                    kinds: root.layout.leading
                    narrow: true
                }
                CardStack {
                    // Halves whatever the cards' texts would like: a long line wraps or elides.
                    Layout.preferredWidth: (page.width - 16) / 2
                    Layout.maximumWidth: (page.width - 16) / 2
                    Layout.alignment: Qt.AlignTop
                    kinds: root.layout.trailing
                    narrow: true
                }
            }
        }
    }
}
