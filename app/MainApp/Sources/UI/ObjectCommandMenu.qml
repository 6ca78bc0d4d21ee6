import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// An object's actions menu: the "More" button opening its commands, drawn with their symbols.
MoreButton {
    id: root
    property ObjectCommandsModel commands: null
    required property string a11yID

    objectName: a11yID
    menu: CommandMenu {
        objectName: root.a11yID + "-menu"
        commands: root.commands
    }
}
