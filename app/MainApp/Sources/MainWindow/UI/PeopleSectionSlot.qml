import QtQuick
import Tallyhollow.UI
import Tallyhollow.Library

// Where the People section goes: the library's People section.
PeopleLibrarySection {
    anchors.fill: parent
}
