import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

// A setting's name over its explanation, which wraps and is never cut.
ColumnLayout {
    id: root
    required property string title
    required property string detail
    spacing: 2

    Text {
        text: root.title
        color: Theme.primary
        font.pixelSize: Theme.bodySize
        Layout.fillWidth: true
        wrapMode: Text.Wrap
    }
    Text {
        text: root.detail
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        Layout.fillWidth: true
        wrapMode: Text.Wrap
    }
}
