import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Vault

// Shown at start-up while the meetings database takes longer than a second to open.
ApplicationWindow {
    id: root
    required property MeetingsMigrationModel model

    objectName: "meetings-migration"
    title: "Tallyhollow"
    width: 480
    height: 200
    minimumWidth: 480
    minimumHeight: 200
    visible: root.model.shown
    // Nothing else can start before the meetings are open; closing would only hide the progress.
    onClosing: (close) => { close.accepted = false }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Label {
            objectName: "meetings-migration-title"
            text: root.model.title
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "meetings-migration-detail"
            Layout.fillWidth: true
            text: root.model.detail
            wrapMode: Text.WordWrap
            opacity: 0.7
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            ProgressBar {
                objectName: "meetings-migration-progress"
                Layout.fillWidth: true
                indeterminate: !root.model.hasPercent
                value: root.model.fraction
            }
            Label {
                objectName: "meetings-migration-percent"
                visible: root.model.hasPercent
                text: root.model.percentText
                opacity: 0.7
            }
        }
    }
}
