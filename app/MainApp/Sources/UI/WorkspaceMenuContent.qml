import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The Workspace menu: one checkable row per workspace with its swatch and Ctrl+Alt+digit, then
// "New Workspace…" and "Manage Workspaces" when offered. Rows come from the switcher
// presentation: id, name, colorCode, isActive, digit. Only one installed copy may own the
// digit shortcuts (`installsShortcuts`); the others show them.
Menu {
    id: root
    property var rows: []
    property bool offersNew: false
    property bool offersManage: false
    property bool installsShortcuts: false
    signal switchTo(string id)
    signal newWorkspace()
    signal manageWorkspaces()

    Instantiator {
        model: root.rows
        delegate: MenuItem {
            id: item
            required property var modelData
            objectName: "workspace-switcher-row-" + modelData.id
            text: modelData.name
            checkable: true
            checked: modelData.isActive
            readonly property string shortcutText: modelData.digit !== undefined && modelData.digit !== null
                                                   ? "Ctrl+Alt+" + modelData.digit : ""
            Accessible.name: modelData.name
            action: Action {
                text: item.modelData.name
                checkable: true
                shortcut: root.installsShortcuts ? item.shortcutText : ""
                onTriggered: {
                    item.checked = Qt.binding(() => item.modelData.isActive)
                    // Choosing the checked row changes nothing: the active workspace can't be unchecked.
                    if (!item.modelData.isActive)
                        root.switchTo(item.modelData.id)
                }
            }
            indicator: null
            contentItem: RowLayout {
                spacing: 8
                SymbolIcon {
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                    symbol: "checkmark"
                    color: Theme.primary
                    opacity: item.checked ? 1 : 0
                }
                WorkspaceSwatch { swatchColor: item.modelData.colorCode }
                Text {
                    Layout.fillWidth: true
                    text: item.modelData.name
                    color: item.enabled ? Theme.primary : Theme.secondary
                    font.pixelSize: Theme.bodySize
                    elide: Text.ElideRight
                }
                Text {
                    visible: item.shortcutText !== ""
                    text: item.shortcutText
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
        }
        onObjectAdded: (index, object) => root.insertItem(index, object)
        onObjectRemoved: (index, object) => root.removeItem(object)
    }
    MenuSeparator {
        visible: root.offersNew || root.offersManage
        height: visible ? implicitHeight : 0
    }
    MenuItem {
        objectName: "workspace-switcher-new"
        text: "New Workspace\u2026"
        icon.source: Theme.symbolUrl("plus")
        visible: root.offersNew
        height: visible ? implicitHeight : 0
        onTriggered: root.newWorkspace()
    }
    MenuItem {
        objectName: "workspace-switcher-manage"
        text: "Manage Workspaces"
        icon.source: Theme.symbolUrl("slider.horizontal.3")
        visible: root.offersManage
        height: visible ? implicitHeight : 0
        onTriggered: root.manageWorkspaces()
    }
}
