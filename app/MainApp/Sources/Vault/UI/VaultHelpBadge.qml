import QtQuick
import QtQuick.Controls

// A small information button that shows its text in a popover.
ToolButton {
    id: root
    required property string helpText

    property bool showing: false

    contentItem: Label {
        text: "?"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    implicitWidth: 22
    implicitHeight: 22
    onClicked: root.showing = !root.showing

    Popup {
        objectName: "help-badge-popover"
        visible: root.showing
        onClosed: root.showing = false
        y: root.height + 4
        width: 320
        padding: 12
        Label {
            width: parent.width
            text: root.helpText
            wrapMode: Text.WordWrap
        }
    }
}
