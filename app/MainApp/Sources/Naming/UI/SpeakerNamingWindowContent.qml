import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Naming
import Tallyhollow.UI

// The naming window's content: the "Meeting" picker while two or more jobs wait, then the
// naming dialog for the shown job, or a line when there is nothing to name.
Item {
    id: root
    required property SpeakerNamingWindowModel naming

    objectName: "speaker-naming-content"
    implicitWidth: 720
    implicitHeight: 720

    Label {
        objectName: "speaker-naming-empty"
        visible: !root.naming.hasData
        anchors.fill: parent
        anchors.margins: 16
        text: qsTr("No speaker data available.")
    }
    ColumnLayout {
        visible: root.naming.hasData
        anchors.fill: parent
        spacing: 0
        RowLayout {
            objectName: "speaker-naming-picker"
            visible: root.naming.showsPicker
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Label { text: qsTr("Meeting") }
            Repeater {
                model: root.naming.jobTitles
                delegate: Button {
                    required property string modelData
                    required property int index
                    objectName: "speaker-naming-job-" + index
                    text: modelData
                    checkable: true
                    checked: index === root.naming.selectedIndex
                    onClicked: root.naming.selectIndex(index)
                }
            }
            Item { Layout.fillWidth: true }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: root.naming.dialog !== null
            sourceComponent: SpeakerNamingDialog { dialog: root.naming.dialog }
        }
    }
}
