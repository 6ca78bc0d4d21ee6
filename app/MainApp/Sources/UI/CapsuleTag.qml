import QtQuick
import Tallyhollow.UI

// A short word in a thin capsule outline.
Rectangle {
    id: root
    required property string title

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: "transparent"
    border.width: 1
    border.color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, Theme.secondary.a * 0.5)

    Text {
        id: label
        x: 6
        y: 2
        text: root.title
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
    }
}
