import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// The icon-only "More" button; what it opens is up to the owner (`menu`).
ToolButton {
    id: root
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
    onClicked: if (root.menu) root.menu.popup(root, 0, root.height)
}
