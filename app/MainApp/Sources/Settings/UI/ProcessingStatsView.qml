import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// "Processing stats": how long each stage takes on this computer.
SettingsSection {
    id: root
    required property ProcessingStatsModel model

    title: "Processing stats"
    Component.onCompleted: root.model.reload()

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Window"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.fillWidth: true
        }
        Row {
            objectName: "processingStatsWindow"
            Repeater {
                model: root.model.windowChoices
                delegate: Button {
                    required property var modelData
                    text: modelData.label
                    checkable: true
                    checked: root.model.windowDays === modelData.days
                    onClicked: {
                        checked = Qt.binding(() => root.model.windowDays === modelData.days)
                        root.model.windowDays = modelData.days
                    }
                }
            }
        }
    }
    BusyIndicator {
        visible: !root.model.loaded
        running: visible
        Layout.alignment: Qt.AlignHCenter
    }
    Text {
        objectName: "processingStatsEmpty"
        visible: root.model.loaded && root.model.rows.length === 0
        text: "No data yet. Process a meeting to start collecting."
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
    }
    Repeater {
        model: root.model.rows
        delegate: RowLayout {
            required property var modelData
            Layout.fillWidth: true
            Text {
                text: modelData.label
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Text {
                    text: modelData.average
                    color: Theme.primary
                    font.pixelSize: Theme.bodySize
                }
                Text {
                    visible: modelData.rate !== ""
                    text: modelData.rate
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
                Text {
                    text: modelData.count
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        Button {
            objectName: "processingStatsReload"
            text: "Try Again"
            onClicked: root.model.reload()
        }
    }
}
