import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The title and subtitle at the top of a step.
ColumnLayout {
    id: root
    required property string title
    required property string subtitle
    property bool centered: false

    spacing: 4

    Label {
        Layout.fillWidth: true
        text: root.title
        font.pixelSize: 17
        font.weight: Font.Medium
        wrapMode: Text.WordWrap
        horizontalAlignment: root.centered ? Text.AlignHCenter : Text.AlignLeft
    }
    Label {
        Layout.fillWidth: true
        text: root.subtitle
        color: Theme.secondary
        wrapMode: Text.WordWrap
        horizontalAlignment: root.centered ? Text.AlignHCenter : Text.AlignLeft
    }
}
