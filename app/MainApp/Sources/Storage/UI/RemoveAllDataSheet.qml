import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The confirmation before everything goes: what is removed, what stays, and the typed word.
Pane {
    id: root
    required property int meetingCount
    required property int savedVoiceCount
    required property string freedText
    signal remove()
    signal cancel()
    readonly property bool canRemove: field.text === "Remove"

    implicitWidth: 420
    padding: 20
    background: Rectangle { color: Theme.system.window; radius: 10; border.color: Theme.separator }

    ColumnLayout {
        width: parent.width
        spacing: 13
        RowLayout {
            spacing: 6
            IconImage {
                name: "dialog-warning"
                source: "qrc:/qt/qml/Tallyhollow/Storage/icons/exclamationmark.triangle.svg"
                color: Theme.red
                sourceSize: Qt.size(16, 16)
            }
            Text {
                text: "Remove all Tallyhollow data?"
                color: Theme.red
                font.bold: true
                font.pixelSize: Theme.bodySize
            }
        }
        Text {
            text: "This removes every meeting, every recording, every summary and every saved voice from this computer, along with the downloaded models. Tallyhollow will start empty, as if it had just been installed."
            wrapMode: Text.Wrap
            color: Theme.primary
            font.pixelSize: Theme.calloutSize
            Layout.fillWidth: true
        }
        Frame {
            Layout.fillWidth: true
            padding: 4
            ColumnLayout {
                width: parent.width
                spacing: 4
                Repeater {
                    model: [
                        ["Meetings removed", String(root.meetingCount)],
                        ["Saved voices removed", String(root.savedVoiceCount)],
                        ["Freed", root.freedText],
                        ["Files in your export folder", "not touched"],
                        ["Recordings at destinations", "not touched"]
                    ]
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Text { text: modelData[0]; color: Theme.primary; font.pixelSize: Theme.calloutSize }
                        Item { Layout.fillWidth: true }
                        Text { text: modelData[1]; color: Theme.secondary; font.pixelSize: Theme.calloutSize }
                    }
                }
            }
        }
        Text {
            textFormat: Text.MarkdownText
            text: "Type **Remove** to confirm. This cannot be undone."
            color: Theme.primary
            font.pixelSize: Theme.calloutSize
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        TextField {
            id: field
            objectName: "removeAllConfirmField"
            Layout.fillWidth: true
            focus: true
            // Return does not confirm: only the button does.
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "removeAllCancel"
                text: "Cancel"
                onClicked: root.cancel()
            }
            Button {
                objectName: "removeAllConfirm"
                text: "Remove Everything"
                enabled: root.canRemove
                palette.buttonText: enabled ? Theme.red : Theme.secondary
                onClicked: root.remove()
            }
        }
    }
}
