import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MenuBar

// The active workspace in the panel's own look. Pressing it opens the Workspace menu the main
// menu and the sidebar switcher show, with "Manage Workspaces" and the Ctrl+Alt+digit keys.
AbstractButton {
    id: root
    objectName: "menu-bar-panel-workspace"

    required property MenuBarPanelModel model
    // The picker page offers the choice even while the control page would not.
    property bool available: root.model.workspaceAvailable
    readonly property alias menu: menu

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
    onClicked: menu.visible ? menu.close() : menu.popup(root, 0, root.height + 4)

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

    WorkspaceMenuContent {
        id: menu
        objectName: root.objectName + "-menu"
        width: root.width
        rows: root.model.workspaceRows
        offersManage: true
        installsShortcuts: root.visible && root.enabled
        onSwitchTo: id => root.model.switchWorkspace(id)
        onManageWorkspaces: root.model.manageWorkspaces()
    }
}
