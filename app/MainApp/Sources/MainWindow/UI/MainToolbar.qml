import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow

// The status pill at the leading edge; the record button, Stop & Ignore and the Settings gear
// at the trailing edge.
ToolBar {
    id: root
    required property MainWindowModel model

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 10
        spacing: 8

        StatusPillView {
            label: root.model.pillLabel
            tone: root.model.pillTone
        }
        Item { Layout.fillWidth: true }

        Button {
            id: record
            objectName: "main-toolbar-record"
            Accessible.name: text
            text: root.model.recordTitle
            icon.source: Theme.symbolUrl(root.model.recordSymbol)
            // Record is the prominent red capsule; Stop is a plain button with a red symbol.
            icon.color: root.model.recordIsStop ? Theme.red : "white"
            palette.buttonText: root.model.recordIsStop ? Theme.primary : "white"
            background: Rectangle {
                implicitHeight: 28
                radius: root.model.recordIsStop ? 5 : height / 2
                color: root.model.recordIsStop ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, record.down ? 0.16 : 0.08)
                                               : Qt.darker(Theme.red, record.down ? 1.2 : 1.0)
            }
            onClicked: root.model.pressRecord()
        }
        Button {
            objectName: "main-toolbar-stop-and-ignore-recording"
            visible: root.model.showsStopAndIgnore
            text: root.model.stopAndIgnoreButtonText
            Accessible.name: root.model.stopAndIgnoreTitle
            icon.source: Theme.symbolUrl("hand.raised.fill")
            icon.color: Theme.red
            onClicked: root.model.pressStopAndIgnore()
        }
        Item { implicitWidth: 4 }
        ToolButton {
            objectName: "main-settings-gear"
            Accessible.name: "Settings"
            icon.source: Theme.symbolUrl("gearshape")
            icon.color: Theme.primary
            ToolTip.visible: hovered
            ToolTip.text: "Settings"
            onClicked: root.model.openSettings()
        }
    }
}
