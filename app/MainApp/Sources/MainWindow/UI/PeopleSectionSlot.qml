import QtQuick
import Tallyhollow.UI
import Tallyhollow.Naming

// Where the People section goes: the People list while recognition is in force, else its
// placeholder.
PeopleSection {
    anchors.fill: parent
}
