import QtQuick
import QtQuick.Controls
import Tallyhollow.Meetings
import Tallyhollow.UI

// One meeting in the list: its title, then its status dot and line.
ItemDelegate {
    id: root

    required property MeetingsSectionModel section
    required property int index
    required property string slug
    required property string title
    required property string line
    required property string dot
    required property bool selected

    objectName: "meetings-row-" + root.slug
    highlighted: root.selected
    topPadding: 4
    bottomPadding: 4
    leftPadding: 12
    rightPadding: 12
    Accessible.name: root.title

    readonly property color dotColor: root.dot === "accent" ? root.palette.highlight
        : root.dot === "yellow" ? "#e6b800"
        : root.dot === "red" ? Theme.red
        : root.dot === "green" ? Theme.green
        : Theme.secondary

    contentItem: Column {
        spacing: 2
        Label {
            width: parent.width
            text: root.title
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            color: root.highlighted ? root.palette.highlightedText : Theme.primary
        }
        Row {
            spacing: 5
            width: parent.width
            Rectangle {
                objectName: "meetings-status-dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 7
                height: 7
                radius: 3.5
                color: root.dotColor
            }
            Label {
                width: parent.width - 12
                text: root.line
                font.pixelSize: Theme.captionSize
                elide: Text.ElideRight
                color: root.highlighted ? root.palette.highlightedText : Theme.secondary
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) {
                menu.commands = root.section.contextMenu(root.index)
                if (menu.commands.count > 0)
                    menu.popup()
                return
            }
            root.ListView.view.forceActiveFocus()
            const click = (mouse.modifiers & Qt.ShiftModifier) ? MeetingsSectionModel.Range
                : (mouse.modifiers & Qt.ControlModifier) ? MeetingsSectionModel.Toggle
                : MeetingsSectionModel.Only
            root.section.click(root.index, click)
        }
        onDoubleClicked: mouse => {
            if (mouse.button === Qt.LeftButton)
                root.section.openRow(root.index)
        }
    }
    CommandMenu {
        id: menu
        objectName: "meetings-row-menu"
    }
}
