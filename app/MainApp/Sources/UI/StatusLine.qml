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
    // Made only while in progress, in the symbol's place and size: eight spokes in the text's
    // colour, the darkest leading, turning unless motion is reduced.
    Loader {
        active: root.tone === StatusTone.InProgress
        visible: active
        y: 1
        width: root.iconSide
        height: root.iconSide
        sourceComponent: Item {
            id: spinner
            objectName: "status-line-spinner"
            Repeater {
                model: 8
                Rectangle {
                    id: spoke
                    required property int index
                    x: (spinner.width - width) / 2
                    width: Math.max(1.5, spinner.width / 7)
                    height: spinner.height * 0.3
                    radius: width / 2
                    color: Theme.secondary
                    opacity: 0.2 + 0.8 * spoke.index / 7
                    transform: Rotation {
                        origin.x: spoke.width / 2
                        origin.y: spinner.height / 2
                        angle: spoke.index * 45
                    }
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                running: !ReduceMotion.enabled
            }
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
