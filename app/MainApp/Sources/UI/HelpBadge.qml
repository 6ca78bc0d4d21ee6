import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// An information badge that explains a setting in a popover: shown while the pointer rests on
// it, and opened and closed by clicking (the only way without a pointer).
ToolButton {
    id: root
    required property string helpText
    property bool showing: false

    text: "Help"
    display: AbstractButton.IconOnly
    flat: true
    padding: 2
    icon.source: Theme.symbolUrl("info.circle")
    icon.color: Theme.secondary
    icon.width: 14
    icon.height: 14
    Accessible.name: "Help"
    Accessible.description: "Shows an explanation of this setting"
    onClicked: showing = !showing

    HoverHandler {
        onHoveredChanged: root.showing = hovered
    }

    Popup {
        objectName: "help-badge-popover"
        visible: root.showing
        onClosed: root.showing = false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        x: root.width + 4
        y: (root.height - height) / 2
        padding: 12
        width: 280 + leftPadding + rightPadding
        contentItem: Text {
            text: root.helpText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.calloutSize
            color: Theme.primary
        }
    }
}
