import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// The question, on the trailing edge on a tint of the accent colour.
Item {
    id: root
    required property string question

    implicitHeight: bubble.height
    Rectangle {
        id: bubble
        anchors.right: parent.right
        width: Math.min(root.width, label.implicitWidth + 20)
        height: label.implicitHeight + 12
        radius: 8
        color: Qt.rgba(Theme.system.highlight.r, Theme.system.highlight.g, Theme.system.highlight.b, 0.14)
        TextEdit {
            id: label
            objectName: "ask-question-text"
            x: 10
            y: 6
            width: bubble.width - 20
            text: root.question
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.primary
            font.pixelSize: Theme.bodySize
        }
    }
}
