import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// One line of small secondary text led by the symbol of its tone; a spinner while in progress.
RowLayout {
    id: root
    property int tone: StatusTone.Neutral
    property string symbol: ""   // the Neutral tone's symbol
    required property string text

    readonly property var toneSymbols: ({
        [StatusTone.Ready]: "checkmark.circle.fill",
        [StatusTone.Attention]: "exclamationmark.triangle.fill",
        [StatusTone.Failed]: "xmark.circle.fill"
    })
    readonly property var toneColors: ({
        [StatusTone.Ready]: Theme.green,
        [StatusTone.Attention]: Theme.orange,
        [StatusTone.Failed]: Theme.red
    })

    spacing: 5

    SymbolIcon {
        objectName: "status-line-symbol"
        visible: root.tone !== StatusTone.InProgress
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        implicitWidth: Theme.captionSize + 2
        implicitHeight: implicitWidth
        symbol: root.tone === StatusTone.Neutral ? root.symbol : (root.toneSymbols[root.tone] || "")
        color: root.toneColors[root.tone] || Theme.secondary
    }
    BusyIndicator {
        objectName: "status-line-spinner"
        visible: root.tone === StatusTone.InProgress
        running: visible
        Layout.alignment: Qt.AlignTop
        implicitWidth: Theme.captionSize + 2
        implicitHeight: implicitWidth
        padding: 0
    }
    Text {
        objectName: "status-line-text"
        Layout.fillWidth: true
        text: root.text
        wrapMode: Text.Wrap
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
    }
}
