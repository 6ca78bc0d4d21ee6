import QtQuick
import QtQuick.Controls
import Tallyhollow.Meetings
import Tallyhollow.UI

// Several selected meetings: their count, titles, total length and a menu to move them all.
EmptyState {
    id: root

    required property MeetingsSectionModel section

    title: root.section.summaryTitle
    systemImage: "rectangle.stack"
    message: root.section.summaryMessage
    messageLineLimit: 4
    titleA11yID: "meetings-selection-summary"

    Button {
        id: moveButton
        objectName: "meetings-move-to-workspace"
        visible: root.section.moveTargets.length > 0
        text: "Move to Workspace"
        onClicked: moveMenu.popup(moveButton, 0, moveButton.height)
        Menu {
            id: moveMenu
            Repeater {
                model: root.section.moveTargets
                MenuItem {
                    required property var modelData
                    objectName: "meetings-move-target-" + modelData.id
                    text: modelData.name
                    icon.source: "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='12' height='12'><rect width='12' height='12' rx='3.3' fill='"
                                 + modelData.color.replace("#", "%23") + "'/></svg>"
                    icon.color: "transparent"
                    onTriggered: root.section.moveSelection(modelData.id)
                }
            }
        }
    }
}
