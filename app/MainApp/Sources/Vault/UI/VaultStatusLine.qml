import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Support

// A failure line (the "failed" tone of a status line): a warning sign and the sentence.
RowLayout {
    id: root
    required property string text

    spacing: 6
    ThemeIcon {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        name: "dialog-warning-symbolic"
        color: "#c62828"
    }
    Label {
        objectName: "status-line-text"
        Layout.fillWidth: true
        text: root.text
        wrapMode: Text.WordWrap
        color: "#c62828"
    }
}
