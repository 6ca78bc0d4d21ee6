import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MenuBar

// The panel's main page: status card, workspace picker, recording controls and footer, with the
// two workspace dropdowns floating over it. Every control calls the model; nothing is decided here.
Item {
    id: root
    objectName: "menu-bar-panel-control-page"

    required property MenuBarPanelModel model

    width: 356
    height: 338

    Rectangle {
        anchors.fill: parent
        radius: 15
        border.width: 0.5
        border.color: root.model.palette.hairline
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: root.model.palette.backgroundFirst }
            GradientStop { position: 1; color: root.model.palette.backgroundSecond }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 13
        spacing: 0

        MenuBarPanelStatusCard {
            id: card
            model: root.model
        }
        MenuBarPanelWorkspacePicker {
            id: picker
            model: root.model
            Layout.topMargin: 9
        }
        ColumnLayout {
            Layout.topMargin: 9
            Layout.fillWidth: true
            Layout.preferredHeight: 78
            spacing: 7

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                radius: 8
                color: root.model.palette.rowFill
                border.width: 0.5
                border.color: root.model.palette.separator
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Text {
                            text: qsTr("Call Detection")
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: root.model.palette.primaryText
                        }
                        Text {
                            objectName: "menu-bar-panel-call-detection-status"
                            text: root.model.callDetectionStatus
                            font.pixelSize: 9
                            color: root.model.palette.secondaryText
                        }
                    }
                    Switch {
                        objectName: "menu-bar-panel-call-detection"
                        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                        Layout.preferredWidth: implicitIndicatorWidth + leftPadding + rightPadding
                        checked: root.model.callDetectionOn
                        enabled: root.model.callDetectionAvailable
                        Accessible.name: qsTr("Call Detection")
                        // The shown value follows the next presentation, never the click itself.
                        onToggled: {
                            const wanted = checked
                            checked = Qt.binding(() => root.model.callDetectionOn)
                            root.model.toggleCallDetection(wanted)
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 35
                spacing: 8
                MenuBarPanelButton {
                    objectName: "menu-bar-panel-record-app"
                    visible: root.model.stopAndIgnoreName.length === 0
                    palette_: root.model.palette
                    role: "primary"
                    minimumHeight: 35
                    Layout.fillWidth: true
                    text: qsTr("Record App\u2026")
                    enabled: root.model.recordAppAvailable
                    onClicked: root.model.recordApp()
                }
                MenuBarPanelButton {
                    objectName: "menu-bar-panel-stop-and-ignore"
                    visible: root.model.stopAndIgnoreName.length > 0
                    palette_: root.model.palette
                    role: "neutral"
                    minimumHeight: 35
                    Layout.fillWidth: true
                    text: "Stop & Ignore " + root.model.stopAndIgnoreName
                    ToolTip.text: text
                    ToolTip.visible: hovered
                    onClicked: root.model.requestStopAndIgnore()
                }
                MenuBarPanelButton {
                    objectName: "menu-bar-panel-stop-recording"
                    palette_: root.model.palette
                    role: "destructive"
                    minimumHeight: 35
                    Layout.fillWidth: true
                    text: qsTr("Stop Recording")
                    enabled: root.model.stopRecordingAvailable
                    onClicked: root.model.stopRecording()
                }
            }
        }
        Item { Layout.fillHeight: true }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 70
            spacing: 8
            MenuBarPanelButton {
                objectName: "menu-bar-panel-open-tallyhollow"
                palette_: root.model.palette
                role: "neutral"
                minimumHeight: 33
                Layout.fillWidth: true
                text: qsTr("Open Tallyhollow")
                onClicked: root.model.openTallyhollow()
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 29
                Rectangle {
                    width: parent.width
                    height: 1
                    color: root.model.palette.separator
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.topMargin: 4
                    spacing: 3
                    AbstractButton {
                        objectName: "menu-bar-panel-update"
                        visible: root.model.hasUpdate
                        implicitHeight: 25
                        implicitWidth: updateLabel.implicitWidth + 16
                        Accessible.name: root.model.updateTooltip
                        ToolTip.text: root.model.updateTooltip
                        ToolTip.visible: hovered
                        background: Rectangle {
                            radius: 6
                            color: root.model.updateActionable ? Qt.rgba(root.model.palette.accent.r, root.model.palette.accent.g, root.model.palette.accent.b, 0.18) : "transparent"
                        }
                        contentItem: Text {
                            id: updateLabel
                            text: root.model.updateLabel
                            font.pixelSize: 12
                            color: root.model.updateActionable ? root.model.palette.accent : root.model.palette.secondaryText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: root.model.update()
                    }
                    Item { Layout.fillWidth: true }
                    Repeater {
                        model: [
                            { id: "menu-bar-panel-search", symbol: "magnifyingglass", label: "Search Meetings", quit: false },
                            { id: "menu-bar-panel-settings", symbol: "gearshape", label: "Settings", quit: false },
                            { id: "menu-bar-panel-quit", symbol: "power", label: "Quit Tallyhollow", quit: true }
                        ]
                        delegate: RowLayout {
                            id: iconCell
                            required property var modelData
                            spacing: 0
                            Rectangle {
                                visible: iconCell.modelData.quit
                                Layout.leftMargin: 4
                                Layout.rightMargin: 4
                                width: 1
                                height: 15
                                color: root.model.palette.separator
                                Accessible.ignored: true
                            }
                            AbstractButton {
                                id: iconButton
                                objectName: iconCell.modelData.id
                                implicitWidth: 29
                                implicitHeight: 25
                                enabled: iconCell.modelData.id !== "menu-bar-panel-search" || root.model.searchAvailable
                                opacity: enabled ? 1.0 : 0.42
                                Accessible.name: iconCell.modelData.label
                                ToolTip.text: iconCell.modelData.label
                                ToolTip.visible: hovered
                                background: Rectangle {
                                    radius: 6
                                    color: iconButton.down ? root.model.palette.pressedHighlight : "transparent"
                                }
                                contentItem: SymbolIcon {
                                    symbol: iconCell.modelData.symbol
                                    implicitWidth: 14
                                    implicitHeight: 14
                                    // Drawn opaque and faded as a whole: the symbol's own colour must not be translucent.
                                    readonly property color tint: !iconButton.enabled ? root.model.palette.tertiaryText
                                         : iconCell.modelData.quit ? root.model.palette.quitTint : root.model.palette.secondaryText
                                    color: Qt.rgba(tint.r, tint.g, tint.b, 1)
                                    opacity: tint.a
                                }
                                onClicked: {
                                    if (iconCell.modelData.id === "menu-bar-panel-search")
                                        root.model.search()
                                    else if (iconCell.modelData.quit)
                                        root.model.quit()
                                    else
                                        root.model.openSettings()
                                }
                            }
                        }
                    }
                    Item { Layout.fillWidth: !root.model.hasUpdate }
                }
            }
        }
    }

    MenuBarPanelWorkspaceDropdown {
        objectName: "menu-bar-panel-destination-list"
        model: root.model
        rows: root.model.destinationRows
        anchorItem: card.destinationChip
        hasManageRow: false
        expanded: card.destinationExpanded
        onDismissed: card.destinationExpanded = false
        onChosen: (id) => root.model.retargetRecording(id)
    }
}
