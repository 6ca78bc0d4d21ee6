import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The dialog's top band: title, meeting title, the number of speakers, and the progress of a
// running analysis or the re-analyse button.
RowLayout {
    id: root
    required property string title
    required property string meetingTitle
    required property string countLine
    property string stageText: ""  // empty: no analysis runs
    property bool canReanalyze: false
    signal reanalyze()

    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: 4
        Label {
            text: root.title
            font.pixelSize: 20
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            text: root.meetingTitle
            color: Theme.secondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Label {
            text: root.countLine
            color: Theme.secondary
            font.pixelSize: Theme.calloutSize
        }
    }
    RowLayout {
        Layout.alignment: Qt.AlignTop
        visible: root.stageText !== ""
        spacing: 6
        BusyIndicator {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            running: parent.visible
        }
        Label {
            objectName: "speaker-analysis-stage"
            text: root.stageText
            font.pixelSize: Theme.calloutSize
        }
    }
    Button {
        objectName: "rerun-button"
        Layout.alignment: Qt.AlignTop
        visible: root.stageText === "" && root.canReanalyze
        text: qsTr("Re-analyze Speakers…")
        Accessible.name: text
        onClicked: root.reanalyze()
    }
}
