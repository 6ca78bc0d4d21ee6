import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Storage

// The pane as the Settings window's storage tab shows it: in a scrolling column, 24 in.
Flickable {
    required property QtObject paneModel
    contentHeight: column.implicitHeight + 48
    clip: true
    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        StorageSettingsView {
            objectName: "storagePaneView"
            model: paneModel
        }
    }
}
