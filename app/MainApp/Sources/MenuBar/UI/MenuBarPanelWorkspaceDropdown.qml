import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MenuBar

// The workspace list floating over the page: a dimming scrim with the opening row cut out, and
// a card placed below the row, or above it when there is more room there. It switches nothing
// itself: it closes, then calls the host.
Item {
    id: root

    required property MenuBarPanelModel model
    required property var rows            // the model's workspaceRows or destinationRows
    property Item anchorItem: null        // the row that opened the list
    property bool expanded: false         // the host's flag; the list asks the host to clear it
    property bool hasManageRow: true
    property real inset: 13
    property real cornerRadius: 15

    signal chosen(string id)
    signal manage()
    signal dismissed()

    anchors.fill: parent
    visible: root.expanded && root.anchorItem !== null && root.rows.length > 0

    readonly property rect row: root.anchorItem ? root.anchorItem.mapToItem(root, 0, 0, root.anchorItem.width, root.anchorItem.height)
                                                : Qt.rect(0, 0, 0, 0)
    readonly property var placement: root.model.dropdownPlacement(root.row.y, root.row.y + root.row.height, root.height,
                                                                  root.inset, root.hasManageRow)

    function close() { root.dismissed() }
    function select(id, isActive) {
        if (isActive)
            return  // choosing the active row changes nothing
        root.close()
        root.chosen(id)
    }

    Keys.onEscapePressed: root.close()
    onVisibleChanged: if (visible) forceActiveFocus()

    Canvas {
        id: scrim
        objectName: "menu-bar-panel-workspace-scrim"
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.save()
            ctx.beginPath()
            ctx.roundedRect(0, 0, width, height, root.cornerRadius, root.cornerRadius)
            ctx.clip()
            ctx.fillStyle = root.model.palette.scrim
            ctx.fillRect(0, 0, width, height)
            ctx.globalCompositeOperation = "destination-out"
            ctx.beginPath()
            ctx.roundedRect(root.row.x, root.row.y, root.row.width, root.row.height, 8, 8)
            ctx.fillStyle = "black"
            ctx.fill()
            ctx.restore()
        }
        Connections {
            target: root
            function onRowChanged() { scrim.requestPaint() }
            function onVisibleChanged() { scrim.requestPaint() }
        }
        MouseArea {
            objectName: "menu-bar-panel-workspace-dismiss"
            anchors.fill: parent
            Accessible.name: qsTr("Close workspace list")
            onClicked: root.close()
        }
    }

    Rectangle {
        id: card
        objectName: "menu-bar-panel-workspace-dropdown"
        x: root.row.x
        width: root.row.width
        y: root.placement.opensUpward ? root.height - root.placement.bottom - height : root.placement.top
        height: column.implicitHeight + 10
        radius: 11
        color: root.model.palette.dropdownBackground
        border.width: 0.5
        border.color: root.model.palette.hairline

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 5
            spacing: 6

            ListView {
                id: list
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, root.placement.listMaxHeight)
                clip: true
                spacing: 2
                model: root.rows
                ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
                delegate: ItemDelegate {
                    id: option
                    required property var modelData
                    objectName: "workspace-switcher-row-" + modelData.id
                    width: ListView.view.width
                    implicitHeight: 30
                    leftPadding: 7
                    rightPadding: 7
                    Accessible.name: qsTr("Workspace: %1").arg(modelData.name)
                    Accessible.description: modelData.isActive ? qsTr("Selected") : qsTr("Not selected")
                    background: Rectangle {
                        radius: 7
                        color: option.down || option.hovered ? (root.model.palette.isDark ? Qt.rgba(1, 1, 1, 0.13) : Qt.rgba(1, 1, 1, 0.94))
                             : option.modelData.isActive ? root.model.palette.pressedHighlight : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        WorkspaceBadge {
                            initials: option.modelData.initials
                            badgeColor: option.modelData.color
                            size: 20
                        }
                        Text {
                            text: option.modelData.name
                            font.pixelSize: 11
                            font.weight: option.modelData.isActive ? Font.Medium : Font.Normal
                            color: root.model.palette.primaryText
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Text {
                            visible: option.modelData.isActive
                            text: "\u2713"
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: root.model.palette.accent
                            Accessible.ignored: true
                        }
                    }
                    onClicked: root.select(modelData.id, modelData.isActive)
                    Shortcut {
                        enabled: root.visible && option.modelData.digit !== undefined
                        sequence: "Ctrl+Alt+" + option.modelData.digit
                        onActivated: root.select(option.modelData.id, option.modelData.isActive)
                    }
                }
            }
            Rectangle {
                visible: root.hasManageRow
                Layout.fillWidth: true
                height: 1
                color: root.model.palette.separator
            }
            ItemDelegate {
                id: manageRow
                objectName: "workspace-switcher-manage"
                visible: root.hasManageRow
                Layout.fillWidth: true
                implicitHeight: 30
                leftPadding: 7
                background: Rectangle {
                    radius: 7
                    color: manageRow.down || manageRow.hovered ? (root.model.palette.isDark ? Qt.rgba(1, 1, 1, 0.13) : Qt.rgba(1, 1, 1, 0.94)) : "transparent"
                }
                contentItem: Text {
                    text: qsTr("Manage Workspaces")
                    font.pixelSize: 11
                    color: root.model.palette.primaryText
                }
                onClicked: {
                    root.close()
                    root.manage()
                }
            }
        }
    }
}
