import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

// The notice the user can send to the other participants, copied as plain text.
ColumnLayout {
    id: root
    required property string noticeText
    property var writePasteboard: function(text) { Clipboard.writeText(text); return true }

    spacing: 6
    Layout.fillWidth: true

    Text {
        text: "Participant notice"
        color: Theme.primary
        font.pixelSize: Theme.bodySize
    }
    Text {
        text: "Share this with participants before a recorded meeting, in the invite or the chat. It helps you give notice; it is not proof of consent."
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    CopyButton {
        title: "Copy Participant Notice"
        text: root.noticeText
        a11yID: "participantNoticeCopyButton"
        writePasteboard: function(text) { root.writePasteboard(text); return true }
    }
}
