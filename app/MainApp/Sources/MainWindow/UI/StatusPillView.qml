import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

// What call detection is doing, in a dot and a few words of one tone. Not interactive.
Item {
    id: root
    required property string label
    required property string tone

    readonly property color toneColor: root.tone === "green" ? Theme.green
                                      : root.tone === "red" ? Theme.red
                                      : root.tone === "blue" ? "#0a84ff" : Theme.secondary

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 4

    RowLayout {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        x: 10
        spacing: 6
        Rectangle {
            width: 7
            height: 7
            radius: 3.5
            color: root.toneColor
        }
        Text {
            objectName: "main-status-pill-label"
            text: root.label
            color: root.toneColor
            font.pixelSize: Theme.captionSize
        }
    }
}
