import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// Opens the cited moment: "<meeting> · m:ss" on an accent-tinted capsule.
AbstractButton {
    id: root
    required property var citation

    objectName: "ask-citation-chip-" + root.citation.number
    text: root.citation.label
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.text: qsTr("Open this moment in the transcript")
    Accessible.name: text

    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(Theme.system.highlight.r, Theme.system.highlight.g, Theme.system.highlight.b, root.down ? 0.22 : 0.12)
        border.color: Qt.rgba(Theme.system.highlight.r, Theme.system.highlight.g, Theme.system.highlight.b, 0.35)
        border.width: 0.5
    }
    contentItem: Text {
        id: label
        text: root.text
        color: Theme.system.highlight
        font.pixelSize: Theme.captionSize - 1
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
