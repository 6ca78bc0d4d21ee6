import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// What the application is doing, where new recordings go, call detection on and off, and the
// speech model while it is not ready.
HomeCard {
    id: root
    required property HomeSectionModel home
    readonly property var card: root.home.statusCard
    objectName: "home-card-status"

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12
        RowLayout {
            // As wide as the card: the texts wrap at its edge, so a long error takes the lines it needs.
            Layout.fillWidth: true
            spacing: 10
            SymbolIcon {
                objectName: "home-status-symbol"
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                Layout.alignment: Qt.AlignTop
                symbol: root.card.symbol
                color: root.card.fixTitle.length > 0 ? Theme.red : Theme.secondary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    color: Theme.primary
                    objectName: "home-status-line"
                    text: root.card.statusLine
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                }
                Repeater {
                    model: [root.card.detail, root.card.meetingLine, root.card.workspaceLine]
                    Label {
                        required property string modelData
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        Layout.preferredWidth: 0
                        visible: modelData.length > 0
                        text: modelData
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "home-start-stop"
                text: root.card.startStopTitle
                highlighted: true
                icon.source: Theme.symbolUrl(root.card.startStopSymbol)
                icon.width: 16
                icon.height: 16
                onClicked: root.home.startStop()
            }
            Button {
                objectName: "home-status-fix"
                visible: root.card.fixTitle.length > 0
                text: root.card.fixTitle
                onClicked: root.home.openAudioSettings()
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            RowLayout {
                visible: root.card.showsEngine
                Layout.fillWidth: true
                spacing: 6
                ProgressBar {
                    visible: root.card.showsDownloadBar
                    Layout.preferredWidth: 80
                    value: root.card.downloadProgress
                }
                Label {
                    objectName: "home-engine-line"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    text: root.card.engineLine
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
            }
        }
    }
}
