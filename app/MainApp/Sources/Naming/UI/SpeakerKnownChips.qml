import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The saved names that fit what is typed, as one-click chips, with More or Less.
ColumnLayout {
    id: root
    required property string speakerLabel
    required property var chips
    required property string disclosure  // "", "more" or "less"
    required property int hiddenCount
    signal chosen(string name)
    signal expand(bool expanded)

    visible: chips.length > 0
    spacing: 2

    Label {
        text: qsTr("Saved voices:")
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
    }
    ChipFlow {
        Layout.fillWidth: true
        Layout.preferredHeight: contentHeight
        spacing: 4
        Repeater {
            visible: false
            model: root.chips
            delegate: Button {
                required property string modelData
                objectName: "known-name-" + modelData
                Accessible.name: modelData
                text: modelData
                font.pixelSize: Theme.captionSize
                padding: 3
                onClicked: root.chosen(modelData)
            }
        }
        Button {
            objectName: "known-more-" + root.speakerLabel
            visible: root.disclosure === "more"
            flat: true
            text: "More (" + root.hiddenCount + ")"
            Accessible.name: text
            font.pixelSize: Theme.captionSize
            padding: 3
            onClicked: root.expand(true)
        }
        Button {
            objectName: "known-less-" + root.speakerLabel
            visible: root.disclosure === "less"
            flat: true
            text: "Less"
            Accessible.name: text
            font.pixelSize: Theme.captionSize
            padding: 3
            onClicked: root.expand(false)
        }
    }
}
