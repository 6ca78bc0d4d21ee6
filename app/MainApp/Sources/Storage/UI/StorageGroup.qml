import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// One group of the storage pane: an optional header over its rows in a rounded box.
ColumnLayout {
    id: root
    property string title: ""
    default property alias rows: box.data

    Layout.fillWidth: true
    spacing: 6

    Label {
        visible: root.title !== ""
        text: root.title
        font.bold: true
        font.pixelSize: Theme.bodySize
        color: Theme.primary
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight + 24
        radius: 8
        color: Theme.quaternaryFill
        border.color: Theme.separator
        border.width: 1

        ColumnLayout {
            id: box
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 10
        }
    }
}
