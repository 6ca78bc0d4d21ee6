import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

// Generated content under its disclosure line; `accessory` sits at the row's trailing end, never
// closer than 12 to the disclosure.
ColumnLayout {
    id: root
    property int kind: DisclosureKind.Summary
    property alias accessory: accessoryHolder.data
    default property alias content: contentHolder.data

    spacing: 8

    RowLayout {
        objectName: "disclosure-row"
        Layout.fillWidth: true
        GeneratedOutputDisclosure {
            Layout.alignment: Qt.AlignBaseline
            kind: root.kind
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 12
        }
        RowLayout {
            id: accessoryHolder
            Layout.alignment: Qt.AlignBaseline
        }
    }
    ColumnLayout {
        id: contentHolder
        objectName: "disclosure-content"
        Layout.fillWidth: true
    }
}
