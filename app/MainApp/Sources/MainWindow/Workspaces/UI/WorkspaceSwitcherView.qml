import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The active workspace at the top of the sidebar: badge, name and meeting count; a click opens
// the Workspace menu with "New Workspace…" and "Manage Workspaces".
AbstractButton {
    id: root
    objectName: "workspace-switcher"
    required property var active        // the active row: name, initials, colorCode
    property string subtitle: ""
    property var rows: []
    signal switchTo(string id)
    signal newWorkspace()
    signal manageWorkspaces()

    Accessible.name: root.active.name
    Accessible.role: Accessible.ButtonMenu
    padding: 0
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6
    onClicked: menu.popup(root, 0, root.height)

    background: Rectangle {
        radius: 8
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05)
        border.width: 0.5
        border.color: Theme.separator
    }
    contentItem: RowLayout {
        spacing: 8
        WorkspaceBadge {
            objectName: "workspace-switcher-badge"
            size: 22
            initials: root.active.initials
            badgeColor: root.active.colorCode
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text {
                objectName: "workspace-switcher-name"
                Layout.fillWidth: true
                text: root.active.name
                color: Theme.primary
                font.pixelSize: 12
                font.weight: Font.Medium
                elide: Text.ElideRight
            }
            Text {
                objectName: "workspace-switcher-subtitle"
                Layout.fillWidth: true
                visible: root.subtitle !== ""
                text: root.subtitle
                color: Theme.secondary
                font.pixelSize: 11
                elide: Text.ElideRight
            }
        }
        Item { Layout.minimumWidth: 4 }
        SymbolIcon {
            Layout.preferredWidth: 9
            Layout.preferredHeight: 9
            symbol: "chevron.up.chevron.down"
            color: Theme.secondary
        }
    }

    WorkspaceMenuContent {
        id: menu
        objectName: "workspace-switcher-menu"
        width: Math.max(260, root.width)
        rows: root.rows
        offersNew: true
        offersManage: true
        onSwitchTo: id => root.switchTo(id)
        onNewWorkspace: root.newWorkspace()
        onManageWorkspaces: root.manageWorkspaces()
    }
}
