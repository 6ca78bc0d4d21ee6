import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// The items of a command list as a menu: a divider before every group after the first, one
// item per command, submenus for commands with children. Rebuilt whenever the commands change.
Menu {
    id: root
    property ObjectCommandsModel commands: null

    // How this menu's own item shows in its parent menu, when it is a submenu.
    property string entrySymbol: ""
    property string entryImage: ""
    property bool entryEnabled: true
    property string entryTooltip: ""
    property string entryObjectName: ""

    function rebuild() {
        while (root.count > 0) {
            const item = root.itemAt(0)
            if (item.subMenu)
                root.removeMenu(item.subMenu)
            else
                root.removeItem(item)
        }
        if (!root.commands)
            return
        for (let row = 0; row < root.commands.count; ++row) {
            const entry = root.commands.entry(row)
            if (entry.kind === ObjectCommandsModel.Divider) {
                root.addItem(dividerComponent.createObject(null))
            } else if (entry.kind === ObjectCommandsModel.Submenu) {
                root.addMenu(root.submenuComponent.createObject(null, {
                    commands: root.commands.submenu(row),
                    title: entry.title,
                    entrySymbol: entry.symbol,
                    entryImage: entry.imageSource,
                    entryEnabled: entry.commandEnabled,
                    entryTooltip: entry.tooltip,
                    entryObjectName: entry.commandObjectName
                }))
            } else {
                root.addItem(itemComponent.createObject(null, {
                    row: row,
                    text: entry.title,
                    symbol: entry.symbol,
                    imageSource: entry.imageSource,
                    destructive: entry.destructive,
                    enabled: entry.commandEnabled,
                    tooltip: entry.tooltip,
                    objectName: entry.commandObjectName
                }))
            }
        }
    }

    onCommandsChanged: rebuild()
    Component.onCompleted: rebuild()
    Connections {
        target: root.commands
        function onModelReset() { root.rebuild() }
    }

    // The item that opens a submenu.
    delegate: MenuItem {
        id: submenuItem
        readonly property Menu owner: subMenu
        objectName: owner ? owner.entryObjectName : ""
        enabled: owner ? owner.entryEnabled : true
        icon.source: owner ? (owner.entryImage !== "" ? owner.entryImage : Theme.symbolUrl(owner.entrySymbol)) : ""
        icon.color: owner && owner.entryImage !== "" ? "transparent" : Theme.primary
        ToolTip.text: owner ? owner.entryTooltip : ""
        ToolTip.visible: hovered && ToolTip.text !== ""
        ToolTip.delay: 600
    }

    // By its file: a component may not contain itself.
    readonly property Component submenuComponent: Qt.createComponent(Qt.resolvedUrl("CommandMenu.qml"))
    Component {
        id: dividerComponent
        MenuSeparator {}
    }
    Component {
        id: itemComponent
        MenuItem {
            id: item
            property int row: -1
            property string symbol
            property string imageSource
            property bool destructive
            property string tooltip
            icon.source: imageSource !== "" ? imageSource : Theme.symbolUrl(symbol)
            icon.color: imageSource !== "" ? "transparent" : (destructive ? Theme.red : Theme.primary)
            palette.windowText: destructive ? Theme.red : Theme.primary
            ToolTip.text: tooltip
            ToolTip.visible: hovered && tooltip !== ""
            ToolTip.delay: 600
            onTriggered: root.commands.trigger(row)
        }
    }
}
