import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// Shown once a question is settled: a green check and the answer.
RowLayout {
    id: root
    required property string text
    spacing: 6
    SymbolIcon {
        implicitWidth: 16
        implicitHeight: 16
        symbol: "checkmark.circle"
        color: Theme.green
    }
    Label {
        text: root.text
        color: Theme.secondary
    }
}
