import QtQuick
import Tallyhollow.UI
import Tallyhollow.MainWindow
import Tallyhollow.Library

// The page of one section, built for the workspace that is active when it is made.
Item {
    id: root
    required property MainWindowModel mainModel
    required property string section
    property UndoManager undoManager: null

    Loader {
        anchors.fill: parent
        sourceComponent: root.section === "meetings" ? meetings
                       : root.section === "home" && root.mainModel.homeSection !== null ? home
                       : root.section === "people" && root.mainModel.peopleSection !== null ? people
                       : root.section === "dictionary" && root.mainModel.library !== null ? dictionary
                       : root.section === "templates" && root.mainModel.library !== null ? templates
                       : root.section === "ask" && root.mainModel.askSection !== null ? ask : placeholder
    }
    Component {
        id: meetings
        MeetingsSectionSlot { mainModel: root.mainModel; undoManager: root.undoManager }
    }
    Component {
        id: home
        Loader {
            anchors.fill: parent
            Component.onCompleted: setSource(Qt.resolvedUrl("HomeSectionSlot.qml"), { home: root.mainModel.homeSection })
        }
    }
    Component {
        id: people
        // Loaded by name, so a window built without the People list never needs its module.
        Loader {
            anchors.fill: parent
            Component.onCompleted: setSource(Qt.resolvedUrl("PeopleSectionSlot.qml"),
                                             { people: root.mainModel.peopleSection, undoManager: root.undoManager })
        }
    }
    Component {
        id: ask
        Loader {
            anchors.fill: parent
            Component.onCompleted: setSource(Qt.resolvedUrl("AskSectionSlot.qml"), { ask: root.mainModel.askSection })
        }
    }
    Component {
        id: dictionary
        DictionarySection { context: root.mainModel.library; undoManager: root.undoManager }
    }
    Component {
        id: templates
        TemplatesSection { context: root.mainModel.library; undoManager: root.undoManager }
    }
    Component {
        id: placeholder
        EmptyState {
            title: root.section === "home" ? "Home"
                 : root.section === "people" ? "People"
                 : root.section === "dictionary" ? "Dictionary"
                 : root.section === "templates" ? "Templates" : "Ask"
            systemImage: root.section === "home" ? "house"
                       : root.section === "people" ? "person.2"
                       : root.section === "dictionary" ? "book.closed"
                       : root.section === "templates" ? "list.bullet.rectangle" : "bubble.left.and.text.bubble.right"
            titleA11yID: "main-page-" + root.section
        }
    }
}
