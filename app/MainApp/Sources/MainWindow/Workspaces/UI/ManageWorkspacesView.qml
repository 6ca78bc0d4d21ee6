import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Workspaces

// Manage Workspaces: the hint, every workspace with its badge, counts and shortcut (drag to
// reorder, double-click to rename), the footer, and the editor and removal sheets.
Item {
    id: root
    objectName: "workspace-manage"
    required property ManageWorkspacesModel model
    readonly property real rowHeight: 47.5

    implicitWidth: 400
    // A sheet taller than the list makes the window grow while it is open.
    implicitHeight: Math.max(column.implicitHeight, editorSheet.visible ? editorSheet.implicitHeight + 24 : 0,
                             removalSheet.visible ? removalSheet.implicitHeight + 24 : 0)
    Component.onCompleted: root.model.appear()

    ColumnLayout {
        id: column
        width: 400
        spacing: 0

        Text {
            objectName: "workspace-manage-hint"
            Layout.fillWidth: true
            Layout.margins: 16
            text: "Drag to reorder. The order sets the Ctrl+Alt shortcuts."
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
            wrapMode: Text.WordWrap
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        ListView {
            id: list
            objectName: "workspace-manage-list"
            Layout.fillWidth: true
            Layout.preferredHeight: root.rowHeight * Math.max(1, count) + 20
            topMargin: 10
            bottomMargin: 10
            interactive: false
            model: root.model.rows
            delegate: Item {
                id: rowItem
                required property var modelData
                required property int index
                objectName: "workspace-manage-row-" + modelData.id
                width: ListView.view.width
                height: root.rowHeight
                z: drag.active ? 2 : 1
                readonly property bool selected: root.model.selection === modelData.id

                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.name
                Accessible.selected: selected

                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    radius: 6
                    color: rowItem.selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12) : "transparent"
                    transform: Translate { y: drag.active ? drag.translation.y : 0 }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        anchors.topMargin: 4
                        anchors.bottomMargin: 4
                        spacing: 12
                        WorkspaceBadge {
                            size: 26
                            initials: rowItem.modelData.initials
                            badgeColor: rowItem.modelData.colorCode
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            RowLayout {
                                spacing: 6
                                Text {
                                    text: rowItem.modelData.name
                                    color: Theme.primary
                                    font.pixelSize: Theme.bodySize
                                    elide: Text.ElideRight
                                    Layout.maximumWidth: 220
                                }
                                CapsuleTag {
                                    visible: rowItem.modelData.isDefault
                                    title: "Default"
                                }
                            }
                            Text {
                                objectName: "workspace-manage-counts-" + rowItem.modelData.id
                                text: rowItem.modelData.counts
                                color: Theme.secondary
                                font.pixelSize: Theme.captionSize
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                Layout.fillWidth: true
                            }
                        }
                        Item { Layout.minimumWidth: 6 }
                        Text {
                            visible: rowItem.modelData.shortcut !== ""
                            text: rowItem.modelData.shortcut
                            color: Theme.secondary
                            font.pixelSize: Theme.captionSize
                        }
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    onTapped: root.model.select(rowItem.modelData.id)
                    onDoubleTapped: root.model.rename(rowItem.modelData.id)
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        root.model.select(rowItem.modelData.id)
                        commandMenu.rowID = rowItem.modelData.id
                        commandMenu.popup()
                    }
                }
                DragHandler {
                    id: drag
                    target: null
                    xAxis.enabled: false
                    onActiveChanged: {
                        if (active)
                            return
                        const slot = Math.round((rowItem.y + translation.y) / root.rowHeight)
                        const to = Math.max(0, Math.min(list.count - 1, slot))
                        if (to !== rowItem.index)
                            root.model.move(rowItem.index, to > rowItem.index ? to + 1 : to)
                    }
                }
            }
            TapHandler {
                // Empty space clears the selection.
                onTapped: eventPoint => { if (list.itemAt(eventPoint.position.x, eventPoint.position.y + list.contentY) === null) root.model.select("") }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        ListFooterBar {
            Layout.fillWidth: true
            add: FooterAction {
                name: "New Workspace"
                a11yID: "workspace-new"
                onTriggered: root.model.beginNew()
            }
            remove: FooterAction {
                name: "Delete Workspace"
                help: root.model.deleteHelp
                a11yID: "workspace-remove"
                isEnabled: root.model.canDelete
                onTriggered: root.model.requestRemoval(root.model.selection)
            }
            ToolButton {
                objectName: "workspace-more-menu"
                enabled: root.model.hasSelection
                display: AbstractButton.IconOnly
                flat: true
                padding: 3
                icon.source: Theme.symbolUrl("ellipsis.circle")
                icon.color: Theme.primary
                icon.width: 14
                icon.height: 14
                Accessible.name: "More"
                onClicked: {
                    commandMenu.rowID = root.model.selection
                    commandMenu.popup(this, 0, height)
                }
            }
        }
    }

    Menu {
        id: commandMenu
        objectName: "workspace-command-menu"
        property string rowID: ""
        // Two groups of one command each: Rename…, then Delete….
        readonly property var commands: rowID !== "" ? root.model.commandsFor(rowID) : []
        component CommandItem: MenuItem {
            required property var command
            objectName: command ? command.a11yID : ""
            text: command ? command.title : ""
            enabled: command ? command.enabled : false
            icon.source: command ? Theme.symbolUrl(command.symbol) : ""
            palette.windowText: command && command.destructive ? Theme.red : Theme.primary
            ToolTip.text: command ? command.help : ""
            ToolTip.visible: hovered && command && command.help !== ""
            onTriggered: command.action === "rename" ? root.model.rename(commandMenu.rowID)
                                                     : root.model.requestRemoval(commandMenu.rowID)
        }
        CommandItem { command: commandMenu.commands.length > 0 ? commandMenu.commands[0] : null }
        MenuSeparator {}
        CommandItem { command: commandMenu.commands.length > 1 ? commandMenu.commands[1] : null }
    }

    WorkspaceEditorSheet {
        id: editorSheet
        anchors.centerIn: parent
        editor: root.model.editor
        visible: root.model.editor !== null
    }
    WorkspaceRemovalSheet {
        id: removalSheet
        anchors.centerIn: parent
        model: root.model
    }
}
