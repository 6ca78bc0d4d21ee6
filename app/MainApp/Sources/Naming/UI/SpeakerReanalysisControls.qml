import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The method and count of a new speaker analysis; the dialog holds both.
GroupBox {
    id: root
    required property bool exact
    required property int count
    required property string effect
    signal modeChosen(bool exact)
    signal countChosen(int count)
    signal cancel()
    signal analyze()

    title: qsTr("Re-analyze Speakers")

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Item { Layout.preferredHeight: 4 }
        RowLayout {
            objectName: "rerun-mode-picker"
            spacing: 0
            Accessible.name: qsTr("Method")
            Label { text: qsTr("Method"); rightPadding: 8 }
            Button {
                objectName: "rerun-mode-automatic"
                text: qsTr("Automatic")
                checkable: true
                checked: !root.exact
                onClicked: root.modeChosen(false)
            }
            Button {
                objectName: "rerun-mode-exact"
                text: qsTr("Exact number")
                checkable: true
                checked: root.exact
                onClicked: root.modeChosen(true)
            }
        }
        Label {
            visible: !root.exact
            text: qsTr("Recommended. The app determines the number of voices.")
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        RowLayout {
            visible: root.exact
            Label { text: qsTr("Total people: %1").arg(root.count) }
            SpinBox {
                objectName: "rerun-stepper"
                from: 1
                to: 10
                stepSize: 1
                value: root.count
                Accessible.name: qsTr("Total people: %1").arg(root.count)
                onValueModified: root.countChosen(value)
            }
        }
        Label {
            visible: root.exact
            text: qsTr("Includes you and everyone heard through the microphone.")
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.effect
            font.pixelSize: Theme.calloutSize
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("This may take several minutes. Your current transcript won't change until you save.")
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        Flow {
            Layout.fillWidth: true
            layoutDirection: Qt.RightToLeft
            spacing: 8
            Button {
                objectName: "analyze-speakers"
                highlighted: true
                text: qsTr("Re-analyze Speakers")
                onClicked: root.analyze()
            }
            Button {
                objectName: "speaker-reanalysis-cancel"
                text: qsTr("Cancel")
                onClicked: root.cancel()
            }
        }
    }
}
