import QtQuick
import QtQuick.Controls

// Manage Workspaces: its content arrives with its own feature.
ApplicationWindow {
    id: root
    objectName: "workspaces"
    title: "Manage Workspaces"
    width: 480
    height: 360
    visible: false
}
