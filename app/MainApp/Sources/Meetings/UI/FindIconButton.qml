import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// A borderless icon button of the find bar: the desktop's icon when its theme has one, else ours.
ToolButton {
    id: root
    required property string symbol
    property string fallback: ""
    property string help: ""

    flat: true
    display: AbstractButton.IconOnly
    icon.name: root.fallback
    icon.source: "qrc:/qt/qml/Tallyhollow/Meetings/icons/" + root.symbol + ".svg"
    icon.width: 16
    icon.height: 16
    // Our drawings are black strokes: tinted with the palette they read in light and dark alike.
    icon.color: !root.enabled ? Theme.secondary : root.checked ? Theme.system.highlight : Theme.primary
    implicitWidth: 26
    implicitHeight: 24
    ToolTip.visible: hovered && root.help !== ""
    ToolTip.text: root.help
    ToolTip.delay: 600
}
