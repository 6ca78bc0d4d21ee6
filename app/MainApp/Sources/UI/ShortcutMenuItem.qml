import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A menu row that shows its action's shortcut at the trailing edge, as desktop menus do.
MenuItem {
    id: root
    readonly property string shortcutText: root.action && root.action.shortcut ? String(root.action.shortcut) : ""

    contentItem: RowLayout {
        spacing: 24
        Label {
            Layout.fillWidth: true
            text: root.text
            color: root.highlighted ? root.palette.highlightedText : root.palette.text
            opacity: root.enabled ? 1 : 0.5
        }
        Label {
            objectName: "menu-shortcut"
            visible: root.shortcutText !== ""
            text: root.shortcutText
            color: root.highlighted ? root.palette.highlightedText : root.palette.text
            opacity: root.enabled ? 0.7 : 0.35
        }
    }
}
