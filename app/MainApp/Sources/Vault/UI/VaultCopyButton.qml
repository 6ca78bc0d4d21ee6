import QtQuick
import QtQuick.Controls

// Copies through `copy`, which returns whether it worked, and says so for a moment.
Button {
    id: root
    required property string title
    required property var copy

    property bool copied: false

    text: root.copied ? "Copied" : root.title
    onClicked: {
        root.copied = root.copy()
        if (root.copied)
            resetTimer.restart()
    }
    Timer {
        id: resetTimer
        interval: 1500
        onTriggered: root.copied = false
    }
}
