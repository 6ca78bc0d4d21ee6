import QtQuick
import QtQuick.Controls

// A content pane with a collapsible inspector on its trailing side. `presented` shows and hides
// the inspector; dragging it below `minimumWidth` is the user's collapse, reported through
// `collapsedByUser` for the owner to clear its flag. The inspector opens at `idealWidth` the
// first time the split is wider than that.
SplitView {
    id: root
    property bool presented: false
    property real minimumWidth: 200
    property real idealWidth: 280
    property real maximumWidth: 420
    default property alias content: contentPane.data
    property alias inspector: inspectorPane.data
    signal collapsedByUser()

    property bool needsInitialWidth: true

    function applyInitialWidth() {
        if (!root.needsInitialWidth || !root.presented || root.width <= root.idealWidth)
            return
        root.needsInitialWidth = false
        inspectorPane.SplitView.preferredWidth = root.idealWidth
    }

    orientation: Qt.Horizontal
    onPresentedChanged: applyInitialWidth()
    onWidthChanged: applyInitialWidth()
    Component.onCompleted: applyInitialWidth()
    onResizingChanged: {
        if (!resizing && root.presented && inspectorPane.width < root.minimumWidth) {
            inspectorPane.SplitView.preferredWidth = root.minimumWidth
            root.collapsedByUser()
        }
    }

    Item {
        id: contentPane
        objectName: "inspector-split-content"
        SplitView.fillWidth: true
        SplitView.minimumWidth: 0
    }
    Item {
        id: inspectorPane
        objectName: "inspector-split-inspector"
        visible: root.presented
        clip: true
        SplitView.minimumWidth: 0
        SplitView.maximumWidth: root.maximumWidth
        SplitView.preferredWidth: root.minimumWidth
    }
}
