import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.MenuBar

// Three lines about what the application is doing, tinted by tone, with the one action that fits
// or the chip that moves the running recording to another workspace.
Rectangle {
    id: root
    objectName: "menu-bar-panel-status-card"

    required property MenuBarPanelModel model
    property bool destinationExpanded: false
    readonly property Item destinationChip: chip

    implicitHeight: 90
    Layout.fillWidth: true
    Layout.preferredHeight: 90
    radius: 11
    color: root.model.palette.toneFill
    border.width: 0.5
    border.color: root.model.palette.toneBorder

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 3

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                Rectangle {
                    objectName: "menu-bar-panel-recording-dot"
                    visible: root.model.showsRecordingDot
                    width: 7
                    height: 7
                    radius: 3.5
                    color: root.model.palette.alertRed
                    Accessible.ignored: true
                }
                Text {
                    objectName: "menu-bar-panel-status-title"
                    text: root.model.title
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: root.model.palette.primaryText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            MenuBarPanelButton {
                objectName: "menu-bar-panel-status-action"
                visible: root.model.actionTitle.length > 0
                palette_: root.model.palette
                role: "status"
                minimumHeight: 25
                text: root.model.actionTitle
                onClicked: root.model.statusAction()
            }
            MenuBarPanelButton {
                id: chip
                objectName: "menu-bar-panel-recording-destination"
                visible: root.model.destinationName.length > 0
                palette_: root.model.palette
                role: "status"
                minimumHeight: 25
                text: "\u2192  " + root.model.destinationName + "  \u2195"
                Accessible.name: qsTr("This recording goes to %1").arg(root.model.destinationName)
                Accessible.description: qsTr("Choose a workspace")
                ToolTip.text: qsTr("Move this recording to another workspace")
                ToolTip.visible: hovered
                onClicked: root.destinationExpanded = !root.destinationExpanded
            }
        }
        Text {
            objectName: "menu-bar-panel-status-detail"
            text: root.model.detail
            font.pixelSize: 11
            color: root.model.palette.secondaryText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            objectName: "menu-bar-panel-status-explanation"
            text: root.model.explanation
            font.pixelSize: 11
            color: root.model.palette.secondaryText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
    }
}
