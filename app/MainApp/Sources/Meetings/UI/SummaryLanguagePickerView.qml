import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// "Language" with the summary's language, opening the default language and every other one.
RowLayout {
    id: root

    required property string current
    required property var entries      // [{name, label, checked, dividerAfter}]
    signal picked(string language)

    spacing: 6

    Label {
        text: qsTr("Language")
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
    }
    ToolButton {
        id: button
        objectName: "meetings-summary-language"
        flat: true
        text: root.current
        font.pixelSize: Theme.captionSize
        Accessible.name: "Summary language: " + root.current
        onClicked: menu.popup(button, 0, button.height)
        Menu {
            id: menu
            Repeater {
                model: root.entries
                delegate: MenuItem {
                    required property var modelData
                    text: modelData.label
                    checkable: true
                    checked: modelData.checked
                    onTriggered: root.picked(modelData.name)
                }
            }
        }
    }
}
