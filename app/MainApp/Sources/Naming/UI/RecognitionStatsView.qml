import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Naming

// How recognition fared over a recent window, for a workspace or one voice.
ColumnLayout {
    id: root
    required property RecognitionStatsModel stats
    objectName: "recognition-stats"
    spacing: 8

    Component.onCompleted: root.stats.reload()

    Label { text: "Recognition stats"; font.bold: true; font.pixelSize: Theme.bodySize }

    RowLayout {
        visible: !root.stats.forOneVoice
        Layout.maximumWidth: 320
        spacing: 0
        Repeater {
            model: root.stats.windowChoices
            Button {
                required property var modelData
                objectName: "recognition-stats-window-" + modelData.days
                Layout.fillWidth: true
                text: modelData.title
                checkable: true
                checked: root.stats.windowDays === modelData.days
                onClicked: root.stats.windowDays = modelData.days
            }
        }
    }
    Label {
        visible: root.stats.forOneVoice
        text: root.stats.windowTitle
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
    }

    BusyIndicator {
        objectName: "recognition-stats-loading"
        visible: !root.stats.loaded
        running: visible
        implicitWidth: 20
        implicitHeight: 20
    }
    Label {
        objectName: "recognition-stats-empty"
        Layout.fillWidth: true
        visible: root.stats.isEmpty
        wrapMode: Text.Wrap
        text: root.stats.emptyText
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
    }
    Repeater {
        model: root.stats.loaded && !root.stats.isEmpty ? root.stats.rows : []
        RowLayout {
            required property var modelData
            required property int index
            objectName: "recognition-stats-row-" + index
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: modelData.label
                font.pixelSize: Theme.calloutSize
                color: modelData.hasBar ? Theme.secondary : Theme.primary
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            Label {
                text: modelData.count
                font.pixelSize: Theme.calloutSize
            }
            Label {
                visible: modelData.hasBar
                text: modelData.percentText
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
            ProgressBar {
                visible: modelData.hasBar
                Layout.preferredWidth: 56
                from: 0
                to: 1
                value: modelData.fraction
            }
        }
    }
}
