import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

// A list of rows inside a thin rounded outline.
Item {
    id: root
    default property alias content: column.data
    property int spacing: 0

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: root.spacing
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 0.5
        border.color: Theme.separator
    }
}
