import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// One line of small secondary text led by the symbol of its tone; a spinner while in progress.
// Positioned by hand rather than by a layout: lists show hundreds of these.
Item {
    id: root
    property int tone: StatusTone.Neutral
    property string symbol: ""   // the Neutral tone's symbol
    required property string text

    readonly property real iconSide: Theme.captionSize + 2
    readonly property real textX: iconSide + 5

    implicitWidth: textX + label.implicitWidth
    implicitHeight: Math.max(iconSide, label.implicitHeight)

    SymbolIcon {
        objectName: "status-line-symbol"
        visible: root.tone !== StatusTone.InProgress
        y: 1
        width: root.iconSide
        height: root.iconSide
        symbol: root.tone === StatusTone.Neutral ? root.symbol
              : root.tone === StatusTone.Ready ? "checkmark.circle.fill"
              : root.tone === StatusTone.Attention ? "exclamationmark.triangle.fill"
              : root.tone === StatusTone.Failed ? "xmark.circle.fill" : ""
        color: root.tone === StatusTone.Ready ? Theme.green
             : root.tone === StatusTone.Attention ? Theme.orange
             : root.tone === StatusTone.Failed ? Theme.red : Theme.secondary
    }
    // Made only while in progress: an idle spinner on every line would cost a control each.
    Loader {
        active: root.tone === StatusTone.InProgress
        visible: active
        sourceComponent: BusyIndicator {
            objectName: "status-line-spinner"
            running: true
            implicitWidth: root.iconSide
            implicitHeight: root.iconSide
            padding: 0
        }
    }
    Text {
        id: label
        objectName: "status-line-text"
        x: root.textX
        width: Math.max(0, root.width - root.textX)
        text: root.text
        wrapMode: Text.Wrap
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
    }
}
