import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

// A tinted box with rounded corners around its content.
Rectangle {
    id: root
    default property alias content: column.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: Theme.quaternaryFill

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 3
    }
}
