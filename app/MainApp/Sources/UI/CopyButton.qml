import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// Copies `text` and says "Copied" until 2 s after the last successful copy. A failed write
// changes nothing; new text ends the confirmation at once.
Item {
    id: root
    required property string title
    property string text
    required property string a11yID
    property string copiedAccessibilityLabel: ""
    // Takes the text, returns whether it is on the clipboard now.
    property var writePasteboard: function(text) { return Clipboard.writeText(text) }

    property int copies: 0
    property bool copied: false

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight
    onTextChanged: copied = false

    Button {
        id: button
        objectName: root.a11yID
        anchors.fill: parent
        text: root.copied ? "Copied" : root.title
        icon.source: root.copied ? Theme.symbolUrl("checkmark") : ""
        icon.color: Theme.primary
        icon.width: 12
        icon.height: 12
        Accessible.name: root.copied ? (root.copiedAccessibilityLabel !== "" ? root.copiedAccessibilityLabel : "Copied")
                                     : root.title
        onClicked: {
            if (!root.writePasteboard(root.text))
                return
            root.copied = true
            root.copies += 1
            confirmation.restart()
        }
    }
    Timer {
        id: confirmation
        interval: 2000
        onTriggered: root.copied = false
    }
}
