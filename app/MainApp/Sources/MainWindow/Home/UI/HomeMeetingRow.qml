import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// One meeting on Home: status dot, title over its meta line; the whole row opens the meeting.
AbstractButton {
    id: root
    required property var row
    signal opened(string slug)

    objectName: root.row.objectName
    Layout.fillWidth: true
    hoverEnabled: true
    Accessible.name: root.row.title
    topPadding: 4
    bottomPadding: 4
    leftPadding: 6
    rightPadding: 6
    onClicked: root.opened(root.row.slug)

    background: Rectangle {
        radius: 6
        color: Theme.quaternaryFill
        opacity: root.hovered ? 1 : 0
    }
    contentItem: RowLayout {
        spacing: 8
        Rectangle {
            objectName: "home-status-dot"
            Layout.preferredWidth: 7
            Layout.preferredHeight: 7
            radius: 3.5
            color: root.row.dot === "accent" ? Theme.system.highlight
                 : root.row.dot === "yellow" ? "#e6b800"
                 : root.row.dot === "red" ? Theme.red
                 : root.row.dot === "green" ? Theme.green : Theme.secondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                color: Theme.primary
                Layout.fillWidth: true
                text: root.row.title
                font.pixelSize: Theme.bodySize
                elide: Text.ElideRight
            }
            Label {
                Layout.fillWidth: true
                text: root.row.meta
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
                elide: Text.ElideRight
            }
        }
    }
}
