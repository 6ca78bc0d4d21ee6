import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// A disclosure group whose whole label row, blank space included, opens and closes it. The
// owner binds `expanded` and follows `onExpandedChanged`. Made from `title` its label is that
// text; `label` replaces it with any view.
Column {
    id: root
    property bool expanded: false
    property string title: ""
    property Component label: Text {
        text: root.title
        font.pixelSize: Theme.bodySize
        color: Theme.primary
    }
    default property alias content: contentHolder.data

    spacing: 4

    Item {
        id: labelRow
        objectName: "row-disclosure-label"
        width: root.width
        height: Math.max(chevron.height, labelLoader.height) + 4

        SymbolIcon {
            id: chevron
            objectName: "row-disclosure-chevron"
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.expanded ? "chevron.down" : "chevron.right"
            color: Theme.secondary
        }
        Loader {
            id: labelLoader
            x: chevron.width + 6
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.label
        }
        TapHandler {
            objectName: "row-disclosure-tap"
            onTapped: root.expanded = !root.expanded
        }
        Accessible.role: Accessible.Button
        Accessible.name: root.title
        Accessible.onPressAction: root.expanded = !root.expanded
    }
    Column {
        id: contentHolder
        objectName: "row-disclosure-content"
        visible: root.expanded
        x: chevron.width + 6
        width: root.width - x
    }
}
