import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// Which executable of a command-line tool runs: the picker, "Choose…", the last check's
// status and "Try Again". Passive: the host decides every value.
ColumnLayout {
    id: root
    required property string selection
    required property var options          // [{value: path, label}]
    required property string statusText
    required property int statusTone
    property string statusSymbol: ""
    required property bool isProbing
    required property string chooseMessage
    readonly property alias chooser: chooser

    signal chosen(string path)
    signal recheck()

    spacing: 10
    Layout.fillWidth: true

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Binary"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
        }
        ComboBox {
            id: picker
            objectName: "protocolBinaryPicker"
            Accessible.name: "Binary"
            Layout.fillWidth: true
            model: root.options
            textRole: "label"
            currentIndex: root.options.findIndex(o => o.value === root.selection)
            displayText: currentIndex < 0 ? "" : currentText
            ToolTip.visible: hovered && root.selection !== ""
            ToolTip.text: root.selection
            onActivated: index => root.chosen(root.options[index].value)
        }
        Button {
            objectName: "protocolBinaryChooseButton"
            text: "Choose…"
            onClicked: chooser.open(root.selection)
        }
    }
    RowLayout {
        objectName: "protocolBinaryStatusRow"
        Layout.fillWidth: true
        StatusLine {
            objectName: "protocolBinaryStatus"
            tone: root.isProbing ? StatusTone.InProgress : root.statusTone
            symbol: root.statusSymbol
            text: root.statusText
            Layout.fillWidth: true
        }
        Button {
            objectName: "protocolBinaryRecheckButton"
            text: "Try Again"
            enabled: !root.isProbing
            onClicked: root.recheck()
        }
    }

    ExecutableChooser {
        id: chooser
        objectName: "protocolBinaryFileDialog"
        title: root.chooseMessage
        // The local path as it is on disk: spaces and other letters stay as they are.
        onChosen: path => root.chosen(path)
    }
}
