import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow

// The keyboard shortcuts in four groups, the keys lined up at the trailing edge.
ScrollView {
    id: root
    objectName: "shortcut-cheat-sheet"
    implicitWidth: 420
    implicitHeight: 420
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ShortcutCheatSheetModel { id: sheet }

    ColumnLayout {
        width: root.availableWidth
        spacing: 18
        Item { implicitHeight: 2 }
        Repeater {
            model: sheet.groups
            delegate: ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 6
                Text {
                    text: modelData.title
                    color: Theme.primary
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Repeater {
                    model: modelData.items
                    delegate: RowLayout {
                        required property var modelData
                        objectName: "shortcut-row"
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: modelData.title
                            color: Theme.primary
                            font.pixelSize: Theme.bodySize
                        }
                        Text {
                            Layout.leftMargin: 24
                            text: modelData.shortcut
                            color: Theme.secondary
                            font.family: "monospace"
                            font.pixelSize: Theme.bodySize
                        }
                    }
                }
            }
        }
        Item { implicitHeight: 2 }
    }
}
