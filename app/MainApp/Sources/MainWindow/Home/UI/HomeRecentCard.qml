import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// The latest meetings, each opening itself.
HomeCard {
    id: root
    required property HomeSectionModel home
    objectName: "home-card-recentMeetings"
    title: "Recent Meetings"

    Repeater {
        model: root.home.recentRows
        HomeMeetingRow {
            required property var modelData
            row: modelData
            onOpened: (slug) => root.home.openMeeting(slug)
        }
    }
    Button {
        visible: root.home.recentRows.length > 0
        objectName: "home-show-all-meetings"
        text: "Show All Meetings"
        flat: true
        palette.buttonText: Theme.primary
        font.pixelSize: Theme.captionSize
        onClicked: root.home.openAllMeetings()
    }
    Label {
        visible: root.home.recentRows.length === 0
        objectName: "home-no-meetings"
        text: "No meetings yet."
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
    }
}
