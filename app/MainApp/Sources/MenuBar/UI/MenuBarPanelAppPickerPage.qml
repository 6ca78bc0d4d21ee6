import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Detection
import Tallyhollow.MenuBar

// The Record App picker inside the panel, in the panel's look: header with Back, title and
// search, the running applications, the workspace the recording goes to, Cancel / Start Recording.
// It loads the applications each time it is shown; every way out clears the picker first.
Item {
    id: root
    objectName: "menu-bar-panel-app-picker"

    required property MenuBarPanelModel model
    readonly property AppPickerViewModel picker: root.model.appPicker
    readonly property var colours: root.model.palette
    // Without workspace rows there is nothing to choose: the section is left out.
    readonly property bool hasWorkspaceSection: root.model.workspaceRows.length > 0

    width: 356
    height: 430
    implicitHeight: 430

    Component.onCompleted: root.picker.load()

    function back() {
        root.picker.reset()
        root.model.returnToControl()
    }
    function cancel() {
        if (workspacePicker.menu.visible) {
            workspacePicker.menu.close()
            return
        }
        root.picker.reset()
        root.model.returnToControl()
    }
    function start() {
        if (root.picker.canStart)
            root.model.startAppRecording()
    }

    Shortcut { sequences: ["Return", "Enter"]; onActivated: root.start() }
    Shortcut { sequence: "Escape"; onActivated: root.cancel() }

    // The panel view lays the background gradient under secondary pages.

    component Hairline: Rectangle {
        objectName: "record-app-hairline"
        Layout.fillWidth: true
        implicitHeight: 1
        color: root.colours.separator
    }

    component PanelField: TextField {
        id: field
        Layout.fillWidth: true
        implicitHeight: 26
        font.pixelSize: 12
        color: root.colours.primaryText
        placeholderTextColor: root.colours.tertiaryText
        selectionColor: root.colours.accent
        selectedTextColor: root.colours.onAccent
        leftPadding: 8
        rightPadding: 8
        background: Rectangle {
            radius: 7
            color: root.colours.controlFill
            border.width: field.activeFocus ? 1 : 0.5
            border.color: field.activeFocus ? root.colours.accent : root.colours.hairline
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: Back, the title centred against it.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            spacing: 8
            AbstractButton {
                id: backButton
                objectName: "menu-bar-panel-back"
                text: qsTr("Back")
                implicitWidth: backRow.implicitWidth
                implicitHeight: 22
                Accessible.name: text
                contentItem: RowLayout {
                    id: backRow
                    spacing: 2
                    SymbolIcon {
                        symbol: "chevron.left"
                        implicitWidth: 12
                        implicitHeight: 12
                        color: Qt.rgba(root.colours.secondaryText.r, root.colours.secondaryText.g, root.colours.secondaryText.b, 1)
                        opacity: root.colours.secondaryText.a
                    }
                    Text {
                        text: backButton.text
                        font.pixelSize: 12
                        color: root.colours.secondaryText
                    }
                }
                background: Item {}
                onClicked: root.back()
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "menu-bar-panel-app-picker-title"
                text: qsTr("New recording")
                font.pixelSize: 13
                font.weight: Font.Medium
                color: root.colours.primaryText
            }
            Item { Layout.fillWidth: true }
            Item { implicitWidth: Math.max(42, backButton.implicitWidth) }
        }

        // Title and search.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 10
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    text: qsTr("Title")
                    font.pixelSize: 11
                    color: root.colours.secondaryText
                }
                PanelField {
                    objectName: "record-app-title-field"
                    placeholderText: root.picker.selectedAppName !== "" ? root.picker.selectedAppName : qsTr("Meeting title")
                    text: root.picker.meetingTitle
                    onTextEdited: root.picker.meetingTitle = text
                    Accessible.name: qsTr("Meeting title")
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                PanelField {
                    objectName: "record-app-search-field"
                    placeholderText: qsTr("Search apps")
                    text: root.picker.query
                    onTextEdited: root.picker.query = text
                    Accessible.name: qsTr("Search apps")
                }
                AbstractButton {
                    id: refreshButton
                    objectName: "record-app-refresh-button"
                    text: qsTr("Refresh")
                    implicitWidth: 22
                    implicitHeight: 22
                    Accessible.name: qsTr("Refresh apps")
                    ToolTip.text: qsTr("Refresh apps")
                    ToolTip.visible: hovered
                    contentItem: SymbolIcon {
                        symbol: "arrow.clockwise"
                        implicitWidth: 14
                        implicitHeight: 14
                        color: Qt.rgba(root.colours.secondaryText.r, root.colours.secondaryText.g, root.colours.secondaryText.b, 1)
                        opacity: root.colours.secondaryText.a
                    }
                    background: Item {}
                    onClicked: root.picker.load()
                }
            }
        }

        Hairline {}

        // The running applications on the list well.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 180
            color: root.colours.listWell

            ListView {
                id: list
                objectName: "record-app-list"
                anchors.fill: parent
                anchors.margins: 6
                clip: true
                spacing: 2
                model: root.picker.visibleApps
                // The highlight follows the choice; only the user changes the choice. A list whose
                // rows change under a filter moves its current row by itself, which must not choose.
                keyNavigationEnabled: false
                currentIndex: {
                    for (let i = 0; i < root.picker.visibleApps.length; ++i) {
                        if (root.picker.visibleApps[i].pid === root.picker.selectedPID)
                            return i
                    }
                    return -1
                }
                function step(by) {
                    const count = root.picker.visibleApps.length
                    if (count === 0)
                        return
                    const next = currentIndex < 0 ? (by > 0 ? 0 : count - 1) : Math.max(0, Math.min(count - 1, currentIndex + by))
                    root.picker.select(root.picker.visibleApps[next].pid)
                }
                Keys.onUpPressed: step(-1)
                Keys.onDownPressed: step(1)
                delegate: AbstractButton {
                    id: row
                    required property var modelData
                    readonly property bool selected: modelData.pid === root.picker.selectedPID
                    objectName: "record-app-row-" + modelData.pid
                    width: ListView.view.width
                    implicitHeight: 30
                    leftPadding: 8
                    rightPadding: 8
                    Accessible.name: modelData.name
                    Accessible.role: Accessible.ListItem
                    Accessible.selected: selected
                    background: Rectangle {
                        radius: 6
                        color: row.selected ? root.colours.accent : root.colours.rowFill
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        // An application's own icon keeps its colours; without one, the generic symbol.
                        IconImage {
                            visible: row.modelData.icon !== ""
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            sourceSize: Qt.size(20, 20)
                            fillMode: Image.PreserveAspectFit
                            name: row.modelData.icon.startsWith("/") ? "" : row.modelData.icon
                            source: row.modelData.icon.startsWith("/") ? "file://" + row.modelData.icon
                                                                      : "qrc:/qt/qml/Tallyhollow/Detection/icons/app.svg"
                        }
                        SymbolIcon {
                            objectName: "record-app-row-placeholder-icon"
                            visible: row.modelData.icon === ""
                            symbol: "app.fill"
                            implicitWidth: 20
                            implicitHeight: 20
                            color: row.selected ? root.colours.onAccent : root.colours.secondaryText
                        }
                        Text {
                            objectName: "record-app-row-name"
                            text: row.modelData.name
                            font.pixelSize: 12
                            color: row.selected ? root.colours.onAccent : root.colours.primaryText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Layout.fillWidth: true
                        }
                    }
                    onClicked: root.picker.select(modelData.pid)
                }
            }
        }

        // The workspace the recording is filed in.
        Hairline { visible: root.hasWorkspaceSection }
        MenuBarPanelWorkspacePicker {
            id: workspacePicker
            objectName: "record-app-workspace"
            visible: root.hasWorkspaceSection
            model: root.model
            available: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
        }

        Hairline {}

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            MenuBarPanelButton {
                objectName: "record-app-cancel-button"
                palette_: root.colours
                role: "neutral"
                minimumHeight: 32
                fillsWidth: false
                text: qsTr("Cancel")
                onClicked: root.cancel()
            }
            Item { Layout.fillWidth: true }
            MenuBarPanelButton {
                objectName: "record-app-start-button"
                palette_: root.colours
                role: "primary"
                minimumHeight: 32
                Layout.fillWidth: true
                text: qsTr("Start Recording")
                enabled: root.picker.canStart
                onClicked: root.start()
            }
        }
    }

}
