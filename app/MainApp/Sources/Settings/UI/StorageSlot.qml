import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Settings

// The storage tab: the storage area's pane, when the window was given its model.
SettingsForm {
    id: root
    required property SettingsScene scene

    Loader {
        objectName: "storagePane"
        Layout.fillWidth: true
        Component.onCompleted: if (root.scene.storage) setSource("qrc:/qt/qml/Tallyhollow/Storage/StorageSettingsView.qml", {
            model: root.scene.storage,
            recordingsSectionSource: "qrc:/qt/qml/Tallyhollow/Settings/RecordingsSectionSlot.qml",
            destinationsSheetSource: "qrc:/qt/qml/Tallyhollow/Offload/DestinationsSheet.qml"
        })
    }
}
