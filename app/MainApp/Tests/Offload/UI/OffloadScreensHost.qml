import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Offload

// The section as the storage tab shows it, and the sheet above it when asked for.
Item {
    id: root
    required property QtObject offloadModel
    property bool showsSheet: false

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        visible: !root.showsSheet
        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: parent.width - 48
            RecordingsStorageSection {
                objectName: "recordingsSection"
                model: root.offloadModel
            }
        }
    }
    DestinationsSheet {
        objectName: "sheet"
        visible: root.showsSheet
        anchors.centerIn: parent
        model: root.offloadModel
    }
}
