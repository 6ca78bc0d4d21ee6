import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// Settings: its content arrives with its own feature. It shows the application's toasts, as
// the main window does.
ApplicationWindow {
    id: root
    objectName: "settings"
    title: "Settings"
    width: 480
    height: 360
    visible: false

    required property ToastCenter toastCenter
    // The one road into Settings: the window takes a request for the tab it shows.
    property QtObject navigator: null
    readonly property string selectedTab: navigator ? navigator.shownTab : "general"
    // The setting the last request asked to ring; the rows that ring it arrive with their tabs.
    property string arrivalAnchor: ""

    function takeRequest() {
        if (!navigator)
            return
        const anchor = navigator.consumeAnchor(selectedTab)
        if (anchor !== "")
            arrivalAnchor = anchor
    }
    onSelectedTabChanged: {
        arrivalAnchor = ""
        takeRequest()
    }
    onVisibleChanged: if (visible) takeRequest()
    Connections {
        target: root.navigator
        function onPendingChanged() { root.takeRequest() }
    }
    readonly property UndoManager undoManager: UndoManager {}

    UndoShortcuts {
        manager: root.undoManager
    }
    ToastHostView {
        anchors.fill: parent
        z: 1
        center: root.toastCenter
        undoManager: root.undoManager
    }
}
