import QtQuick
import Tallyhollow.UI

// An object's actions menu: the "More" button opening its commands, drawn with their symbols.
MoreButton {
    required property string a11yID

    objectName: a11yID
    menuObjectName: a11yID + "-menu"
}
