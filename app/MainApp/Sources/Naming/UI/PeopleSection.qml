import QtQuick
import Tallyhollow.UI
import Tallyhollow.Naming

// The main window's People entry: the People list while recognition is in force, else the
// placeholder.
Item {
    id: root
    required property PeopleSectionModel people
    property UndoManager undoManager: null

    Loader {
        anchors.fill: parent
        active: root.people.voices !== null
        sourceComponent: KnownVoicesView {
            voices: root.people.voices
            Component.onCompleted: root.people.voices.undoManager = root.undoManager
        }
    }
    EmptyState {
        anchors.fill: parent
        visible: root.people.voices === null
        title: "People"
        systemImage: "person.2"
        titleA11yID: "main-page-people"
    }
}
