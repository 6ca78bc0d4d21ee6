import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// This week's figures and what the dictionary has learnt: side by side, or stacked in a column.
HomeCard {
    id: root
    required property HomeSectionModel home
    required property bool narrow
    objectName: "home-card-insights"

    GridLayout {
        Layout.fillWidth: true
        columns: root.narrow ? 1 : Math.max(1, root.home.insightTiles.length)
        columnSpacing: 16
        rowSpacing: 12
        Repeater {
            model: root.home.insightTiles
            ColumnLayout {
                required property var modelData
                objectName: "home-insight-" + modelData.title
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 2
                Label {
                    text: modelData.title
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
                Label {
                    color: Theme.primary
                    Layout.fillWidth: true
                    text: modelData.value
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    visible: modelData.detail.length > 0
                    text: modelData.detail
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
                Button {
                    visible: modelData.offersReview
                    objectName: "home-review-dictionary"
                    text: "Review in Dictionary"
                    font.pixelSize: Theme.captionSize
                    onClicked: root.home.openDictionary()
                }
            }
        }
    }
}
