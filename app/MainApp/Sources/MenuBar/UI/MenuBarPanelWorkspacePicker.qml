import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MenuBar

// The active workspace in the panel's own look. Pressing it only flips the host's flag; the
// host's dropdown draws the list.
AbstractButton {
    id: root
    objectName: "menu-bar-panel-workspace"

    required property MenuBarPanelModel model
    property bool expanded: false
    // The picker page offers the choice even while the control page would not.
    property bool available: root.model.workspaceAvailable

    enabled: root.available
    implicitHeight: 36
    Layout.fillWidth: true
    Layout.preferredHeight: 36
    leftPadding: 8
    rightPadding: 8
    Accessible.name: root.available ? qsTr("Workspace: %1").arg(root.model.workspace.name) : qsTr("Workspace: Unavailable")
    Accessible.description: root.available ? qsTr("Choose a workspace") : ""
    ToolTip.text: qsTr("Switch workspace")
    ToolTip.visible: hovered
    onClicked: root.expanded = !root.expanded

    background: Rectangle {
        radius: 8
        color: root.model.palette.rowFill
        border.width: 0.5
        border.color: root.model.palette.separator
    }
    contentItem: RowLayout {
        spacing: 8
        WorkspaceBadge {
            visible: root.available
            initials: root.model.workspace.initials
            badgeColor: root.model.workspace.color
        }
        Rectangle {
            objectName: "menu-bar-panel-workspace-lock"
            visible: !root.available
            width: 20
            height: 20
            radius: 20 / 3.6
            color: root.model.palette.rowFill
            Accessible.ignored: true
            Text {
                anchors.centerIn: parent
                text: "\uD83D\uDD12"
                font.pixelSize: 10
                color: root.model.palette.tertiaryText
            }
        }
        Text {
            text: root.available ? root.model.workspace.name : qsTr("Unavailable")
            font.pixelSize: 11
            font.weight: Font.Medium
            color: root.available ? root.model.palette.primaryText : root.model.palette.secondaryText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            text: qsTr("Workspace")
            font.pixelSize: 10
            color: root.model.palette.secondaryText
        }
        Text {
            text: "\u2195"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: root.model.palette.tertiaryText
            Accessible.ignored: true
        }
    }
}
