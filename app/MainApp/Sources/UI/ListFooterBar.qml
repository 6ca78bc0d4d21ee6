import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The thin bar under a list: add, remove, the "More" menu and duplicate, each only when given,
// then the trailing content, all at the leading edge.
Item {
    id: root
    property FooterAction add: null
    property FooterAction remove: null
    property FooterAction duplicate: null
    // Empty: no "More" menu.
    property string menuA11yID: ""
    property bool menuEnabled: true
    property ObjectCommandsModel menuCommands: null
    default property alias trailing: trailingRow.data

    implicitHeight: 27
    implicitWidth: row.implicitWidth + 24

    component FooterButton: ToolButton {
        id: button
        required property FooterAction footerAction
        required property string symbol
        objectName: footerAction.a11yID
        visible: true
        text: footerAction.name
        display: AbstractButton.IconOnly
        flat: true
        enabled: footerAction.isEnabled
        padding: 3
        icon.source: Theme.symbolUrl(symbol)
        icon.color: Theme.primary
        icon.width: 14
        icon.height: 14
        Accessible.name: footerAction.name
        ToolTip.text: footerAction.help !== "" ? footerAction.help : footerAction.name
        ToolTip.visible: hovered
        ToolTip.delay: 600
        property Menu actionMenu: null
        onClicked: {
            if (!footerAction.menu) {
                footerAction.triggered()
                return
            }
            if (!actionMenu)
                actionMenu = actionMenuComponent.createObject(button)
            actionMenu.popup(button, 0, button.height)
        }
        Component {
            id: actionMenuComponent
            CommandMenu { commands: button.footerAction.menu }
        }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 6

        Loader {
            active: root.add !== null
            visible: active
            sourceComponent: FooterButton { footerAction: root.add; symbol: "plus" }
        }
        Loader {
            active: root.remove !== null
            visible: active
            sourceComponent: FooterButton { footerAction: root.remove; symbol: "minus" }
        }
        Loader {
            active: root.menuA11yID !== ""
            visible: active
            sourceComponent: MoreButton {
                objectName: root.menuA11yID
                enabled: root.menuEnabled
                commands: root.menuCommands
            }
        }
        Loader {
            active: root.duplicate !== null
            visible: active
            sourceComponent: FooterButton { footerAction: root.duplicate; symbol: "plus.square.on.square" }
        }
        RowLayout {
            id: trailingRow
            spacing: 6
        }
        Item { Layout.fillWidth: true }
    }
}
