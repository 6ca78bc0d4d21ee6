import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// Marks who speaks in each sample of one speaker, then asks to separate the voice in two.
Rectangle {
    id: root
    required property string speakerLabel
    required property var samples  // [{title, identifier, playing, mark}]
    required property bool canSubmit
    signal play(int sample)
    signal mark(int sample, int group)
    signal cancel()
    signal submit()

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: Qt.rgba(Theme.quaternaryFill.r, Theme.quaternaryFill.g, Theme.quaternaryFill.b, Theme.quaternaryFill.a * 0.5)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        Label {
            text: qsTr("Separate this speaker")
            font.bold: true
        }
        Label {
            text: qsTr("Play each sample, then choose who is speaking.")
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        Repeater {
            model: root.samples
            delegate: RowLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                SpeakerSampleButton {
                    title: modelData.title
                    identifier: modelData.identifier
                    onClicked: root.play(index)
                }
                Item { Layout.fillWidth: true }
                ComboBox {
                    objectName: "separate-sample-picker-" + root.speakerLabel + "-" + index
                    Layout.preferredWidth: 130
                    Accessible.name: qsTr("Speaker in sample %1").arg(index + 1)
                    model: [qsTr("Speaker A"), qsTr("Speaker B"), qsTr("Not sure")]
                    currentIndex: modelData.mark
                    onActivated: function(choice) { root.mark(index, choice) }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                text: qsTr("Cancel")
                onClicked: root.cancel()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "confirm-sample-separation-" + root.speakerLabel
                highlighted: true
                enabled: root.canSubmit
                text: qsTr("Separate into Two Speakers")
                onClicked: root.submit()
            }
        }
    }
}
