import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Naming

// Merging one person into another: the destination, what happens, Cancel and Merge.
Pane {
    id: root
    required property KnownVoicesModel voices
    objectName: "people-merge-sheet"
    padding: 20

    ColumnLayout {
        spacing: 12
        width: Math.max(implicitWidth, 360)

        Label {
            objectName: "people-merge-title"
            text: root.voices.mergeTitle
            font.bold: true
            font.pixelSize: Theme.bodySize
        }
        RowLayout {
            spacing: 8
            Label { text: "Destination" }
            ComboBox {
                id: picker
                objectName: "people-merge-destination"
                Accessible.name: "Destination"
                Layout.fillWidth: true
                model: ["(choose)"].concat(Array.from(root.voices.mergeCandidates))
                currentIndex: Math.max(0, model.indexOf(root.voices.mergeDestination))
                onActivated: (index) => root.voices.mergeDestination = index === 0 ? "" : model[index]
            }
        }
        Label {
            objectName: "people-merge-caption"
            Layout.fillWidth: true
            Layout.maximumWidth: 360
            wrapMode: Text.Wrap
            text: root.voices.mergeCaption
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            Button {
                objectName: "people-merge-cancel"
                text: "Cancel"
                onClicked: root.voices.cancelModal()
            }
            Button {
                objectName: "people-merge-confirm"
                text: "Merge"
                highlighted: true
                enabled: root.voices.mergeDestination !== ""
                onClicked: root.voices.applyMerge()
            }
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.voices.modalKind === "merge"
        onActivated: root.voices.applyMerge()
    }
}
