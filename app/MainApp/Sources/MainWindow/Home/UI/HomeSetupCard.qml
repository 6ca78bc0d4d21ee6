import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// The setup tasks still open: a progress header, a row per task, and the way back to the guide.
HomeCard {
    id: root
    required property HomeSectionModel home
    readonly property var card: root.home.setupCard
    objectName: "home-card-setup"

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            Label {
                color: Theme.primary
                text: "A few things left"
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "home-setup-count"
                text: root.card.countText || ""
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
        }
        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: root.card.progressTotal || 1
            value: root.card.progressValue || 0
        }
    }
    Repeater {
        model: root.card.rows || []
        ColumnLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                implicitHeight: 1
                color: Theme.separator
            }
            RowLayout {
                objectName: "home-setup-row-" + modelData.task
                Layout.fillWidth: true
                spacing: 10
                SymbolIcon {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    symbol: modelData.symbol
                    color: modelData.tone === "orange" ? Theme.orange : modelData.tone === "green" ? Theme.green : Theme.secondary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: modelData.title
                        font.pixelSize: Theme.bodySize
                        color: modelData.titleIsSecondary ? Theme.secondary : Theme.primary
                        wrapMode: Text.Wrap
                    }
                    Label {
                        Layout.fillWidth: true
                        visible: modelData.detail.length > 0
                        text: modelData.detail
                        font.pixelSize: Theme.captionSize
                        color: modelData.detailIsFailure ? Theme.orange : Theme.secondary
                        wrapMode: Text.Wrap
                    }
                    ProgressBar {
                        visible: modelData.hasProgress
                        Layout.preferredWidth: 180
                        value: modelData.progress
                    }
                }
                Button {
                    visible: modelData.buttonTitle.length > 0
                    objectName: modelData.buttonObjectName
                    text: modelData.buttonTitle
                    font.pixelSize: Theme.captionSize
                    onClicked: root.home.fixSetupTask(modelData.task)
                }
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 6
        implicitHeight: 1
        color: Theme.separator
    }
    Button {
        objectName: "home-setup-reopen"
        text: "Walk me through it again"
        flat: true
        palette.buttonText: Theme.primary
        font.pixelSize: Theme.captionSize
        onClicked: root.home.reopenSetupGuide()
    }
}
