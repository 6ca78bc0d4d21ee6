import QtQuick
import QtQuick.Controls
import Tallyhollow.Workspaces

// Manage Workspaces: one window of a fixed width that grows with the number of workspaces.
ApplicationWindow {
    id: root
    objectName: "workspaces"
    title: "Manage Workspaces"
    required property ManageWorkspacesModel model
    width: 400
    height: view.implicitHeight
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: view.implicitHeight
    maximumHeight: view.implicitHeight
    visible: false
    color: palette.window
    onVisibleChanged: if (visible) root.model.appear()

    ManageWorkspacesView {
        id: view
        anchors.fill: parent
        model: root.model
    }
}
