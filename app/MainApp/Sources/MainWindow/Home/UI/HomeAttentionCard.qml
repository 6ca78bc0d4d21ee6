import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// The first meetings that need the user, the way to all of them, and missing summaries.
HomeCard {
    id: root
    required property HomeSectionModel home
    readonly property var card: root.home.attentionCard
    objectName: "home-card-needsAttention"
    title: "Needs Attention"

    Repeater {
        model: root.card.rows
        HomeMeetingRow {
            required property var modelData
            row: modelData
            onOpened: (slug) => root.home.openMeeting(slug)
        }
    }
    Button {
        visible: root.card.showAllTitle.length > 0
        objectName: "home-attention-show-all"
        text: root.card.showAllTitle
        flat: true
        palette.buttonText: Theme.primary
        font.pixelSize: Theme.captionSize
        onClicked: root.home.openAllMeetings()
    }
    Button {
        visible: root.card.generateTitle.length > 0
        objectName: "home-generate-missing-protocols"
        text: root.card.generateTitle
        font.pixelSize: Theme.captionSize
        onClicked: root.home.generateMissingSummaries()
    }
    RowLayout {
        visible: root.card.backfillLine.length > 0
        Layout.fillWidth: true
        spacing: 8
        BusyIndicator {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            running: parent.visible
        }
        Label {
            text: root.card.backfillLine
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Button {
            objectName: "home-stop-protocol-backfill"
            text: "Stop"
            font.pixelSize: Theme.captionSize
            onClicked: root.home.stopSummaries()
        }
    }
}
