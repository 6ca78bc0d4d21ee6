import QtQuick
import Tallyhollow.UI
import Tallyhollow.MainWindow

// Where the Meetings section goes. The section reads what it needs through `mainModel`
// (selection, the add request) and the application's services.
Item {
    id: root
    required property MainWindowModel mainModel

    EmptyState {
        anchors.fill: parent
        title: "Meetings"
        systemImage: "clock.arrow.circlepath"
        titleA11yID: "main-meetings-placeholder"
    }
}
