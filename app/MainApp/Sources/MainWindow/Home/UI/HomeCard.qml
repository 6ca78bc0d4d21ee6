import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// The frame of every Home card: an optional title over the content on a rounded surface with a
// hairline border.
Rectangle {
    id: root
    property string title: ""
    default property alias content: body.data

    implicitHeight: column.implicitHeight + 28
    radius: 10
    color: Qt.darker(Theme.system.window, Theme.system.window.hslLightness > 0.5 ? 1.03 : 0.82)
    border.color: Theme.separator
    border.width: 0.5

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8
        Label {
            color: Theme.primary
            visible: root.title.length > 0
            text: root.title
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 6
        }
        Item { Layout.fillHeight: true }
    }
}
