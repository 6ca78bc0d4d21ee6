import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The dialog's bottom band: the counts and the closing buttons; while an analysis runs, only
// Cancel. The buttons do nothing during the keyboard grace period.
RowLayout {
    id: root
    required property string counts
    required property bool analyzing
    required property bool graceActive
    required property string leaveTitle
    required property string saveTitle
    signal cancelAnalysis()
    signal keepForLater()
    signal save()

    spacing: 12

    Label {
        objectName: "speaker-naming-counts"
        text: root.counts
        color: Theme.secondary
        font.pixelSize: Theme.calloutSize
    }
    Item { Layout.fillWidth: true }
    Button {
        objectName: "speaker-analysis-cancel"
        visible: root.analyzing
        text: qsTr("Cancel")
        onClicked: root.cancelAnalysis()
    }
    Button {
        objectName: "skip-button"
        visible: !root.analyzing
        enabled: !root.graceActive
        text: root.leaveTitle
        Accessible.name: text
        onClicked: root.keepForLater()
    }
    Button {
        objectName: "confirm-button"
        visible: !root.analyzing
        enabled: !root.graceActive
        highlighted: true
        text: root.saveTitle
        Accessible.name: text
        onClicked: root.save()
    }
}
