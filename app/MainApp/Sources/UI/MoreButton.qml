import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// The icon-only "More" button. Its menu, a CommandMenu over `commands`, is made on the first
// click, so a list of many rows pays for no menus until one is opened.
ToolButton {
    id: root
    property ObjectCommandsModel commands: null
    property string menuObjectName: ""
    property Menu menu: null

    text: "More"
    display: AbstractButton.IconOnly
    flat: true
    icon.source: Theme.symbolUrl("ellipsis.circle")
    icon.color: Theme.primary
    icon.width: 16
    icon.height: 16
    padding: 3
    Accessible.name: "More"
    ToolTip.text: "More"
    ToolTip.visible: hovered
    ToolTip.delay: 600
    onCommandsChanged: if (root.menu) root.menu.commands = root.commands
    onClicked: {
        if (!root.menu) {
            root.menu = Qt.createComponent(Qt.resolvedUrl("CommandMenu.qml"))
                          .createObject(root, { objectName: root.menuObjectName, commands: root.commands })
        }
        root.menu.popup(root, 0, root.height)
    }
}
