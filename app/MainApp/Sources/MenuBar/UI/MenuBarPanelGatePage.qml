import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.MenuBar

// A missing one-time acknowledgement, asked for before the start the user requested.
// Confirm works only once the box is ticked; each step needs its own tick.
Item {
    id: root
    objectName: "menu-bar-panel-gate-page"

    required property MenuBarPanelModel model
    readonly property var texts: root.model.gateTexts

    width: 356
    implicitHeight: column.implicitHeight + 26

    property string step: root.model.gateStep
    onStepChanged: tick.checked = false

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 13
        spacing: 16

        Text {
            text: root.texts.title
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: root.model.palette.primaryText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            spacing: 12
            Layout.fillWidth: true
            Repeater {
                model: [root.texts.first, root.texts.second]
                Text {
                    required property string modelData
                    required property int index
                    text: modelData
                    // Read without its markup.
                    Accessible.name: index === 0 ? root.texts.firstSpoken : root.texts.secondSpoken
                    textFormat: Text.StyledText
                    font.pixelSize: 12
                    color: root.model.palette.primaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            CheckBox {
                id: tick
                objectName: root.texts.toggleID
                checked: false
                padding: 0
                Accessible.name: root.texts.acknowledgement
                Layout.alignment: Qt.AlignTop
            }
            Text {
                text: root.texts.acknowledgement
                font.pixelSize: 12
                color: root.model.palette.primaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                MouseArea {
                    anchors.fill: parent
                    onClicked: tick.toggle()
                }
            }
        }
        Text {
            text: root.texts.note
            font.pixelSize: 11
            color: root.model.palette.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            MenuBarPanelButton {
                objectName: root.texts.cancelID
                palette_: root.model.palette
                role: "neutral"
                Layout.fillWidth: true
                text: "Cancel"
                onClicked: root.model.returnToControl()
            }
            MenuBarPanelButton {
                id: confirm
                objectName: root.texts.confirmID
                palette_: root.model.palette
                role: "primary"
                Layout.fillWidth: true
                text: root.texts.confirmTitle
                enabled: tick.checked
                onClicked: root.model.confirmGate()
            }
        }
    }
    Keys.onEscapePressed: root.model.returnToControl()
    Keys.onReturnPressed: if (confirm.enabled) root.model.confirmGate()
}
