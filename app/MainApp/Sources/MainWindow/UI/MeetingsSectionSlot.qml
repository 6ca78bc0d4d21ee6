import QtQuick
import Tallyhollow.UI
import Tallyhollow.MainWindow
import Tallyhollow.Meetings

// Where the Meetings section goes: the section over the application's model, or a placeholder
// where the window is shown without one.
Item {
    id: root
    required property MainWindowModel mainModel
    property UndoManager undoManager: null

    Loader {
        anchors.fill: parent
        active: root.mainModel.meetingsSection !== null
        sourceComponent: MeetingsSection {
            section: root.mainModel.meetingsSection
            undoManager: root.undoManager
        }
    }
    EmptyState {
        anchors.fill: parent
        visible: root.mainModel.meetingsSection === null
        title: "Meetings"
        systemImage: "clock.arrow.circlepath"
        titleA11yID: "main-meetings-placeholder"
    }
}
