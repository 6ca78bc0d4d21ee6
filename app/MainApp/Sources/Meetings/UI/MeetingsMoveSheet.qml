import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The confirmation of a move that affects saved voices. It only calls back; whoever shows it
// closes it.
Pane {
    id: root

    // title, lines, confirmTitle and the destination's colour.
    required property var sheet
    signal cancel()
    signal confirm()

    objectName: "meetings-move-sheet"
    padding: 20
    implicitWidth: 360

    ColumnLayout {
        width: 320
        spacing: 14

        RowLayout {
            spacing: 8
            Rectangle {
                Layout.alignment: Qt.AlignVCenter
                width: 12
                height: 12
                radius: 3.3
                color: root.sheet.color || "#8E8E93"
                Accessible.ignored: true
            }
            Label {
                objectName: "meetings-move-sheet-title"
                Layout.fillWidth: true
                text: root.sheet.title || ""
                font.bold: true
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
            }
        }
        ColumnLayout {
            spacing: 8
            Repeater {
                model: root.sheet.lines || []
                RowLayout {
                    id: line
                    required property int index
                    required property string modelData
                    spacing: 8
                    Label {
                        Layout.preferredWidth: 14
                        Layout.alignment: Qt.AlignTop
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.secondary
                        text: line.index === 0 ? "\u2713" : line.index === 1 ? "\u2192" : "\u2715"
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: "meetings-move-sheet-line-" + line.index
                        Layout.fillWidth: true
                        text: line.modelData
                        color: Theme.secondary
                        font.pixelSize: Theme.calloutSize
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "meetings-move-sheet-cancel"
                text: "Cancel"
                onClicked: root.cancel()
            }
            Button {
                objectName: "meetings-move-sheet-confirm"
                text: root.sheet.confirmTitle || ""
                highlighted: true
                onClicked: root.confirm()
            }
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible
        onActivated: root.confirm()
    }
}
