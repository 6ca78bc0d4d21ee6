import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// "Template" with the chosen template's name, opening a menu of the templates on offer.
RowLayout {
    id: root

    required property string label
    required property var choices      // [{id, name, checked}]
    signal picked(string templateID)

    spacing: 6

    Label {
        text: qsTr("Template")
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
    }
    ToolButton {
        id: button
        objectName: "meetings-protocol-template"
        flat: true
        text: root.label
        font.pixelSize: Theme.captionSize
        enabled: root.choices.length > 0
        Accessible.name: "Summary template: " + root.label
        onClicked: menu.popup(button, 0, button.height)
        Menu {
            id: menu
            Repeater {
                model: root.choices
                delegate: MenuItem {
                    required property var modelData
                    text: modelData.name
                    checkable: true
                    checked: modelData.checked
                    onTriggered: root.picked(modelData.id)
                }
            }
        }
    }
}
