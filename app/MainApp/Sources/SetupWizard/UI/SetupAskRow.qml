import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.SetupWizard

// One question of the outcome page: its button, its settings button, or the settled answer.
RowLayout {
    id: root
    required property string title
    required property string text
    required property int control
    required property string settledText
    required property string askText
    required property string askID
    required property string settingsText
    required property string settingsID
    signal ask()
    signal openSettings()

    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 2
        Label {
            text: root.title
            font.weight: Font.Medium
        }
        Label {
            Layout.fillWidth: true
            text: root.text
            font.pixelSize: Theme.calloutSize
            color: Theme.secondary
            wrapMode: Text.WordWrap
        }
    }
    SetupSettledLabel {
        Layout.alignment: Qt.AlignTop
        visible: root.control === SetupGuideModel.Settled
        text: root.settledText
    }
    Button {
        Layout.alignment: Qt.AlignTop
        visible: root.control === SetupGuideModel.Ask
        objectName: root.askID
        text: root.askText
        onClicked: root.ask()
    }
    Button {
        Layout.alignment: Qt.AlignTop
        visible: root.control === SetupGuideModel.OpenSettings
        objectName: root.settingsID
        text: root.settingsText
        onClicked: root.openSettings()
    }
}
