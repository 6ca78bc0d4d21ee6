import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow
import Tallyhollow.Workspaces

// The main window's content: the sidebar (workspace switcher, sections) and the chosen
// section's page, which takes drops of media files, with the window's sheets and alert.
Item {
    id: root
    required property MainWindowModel model
    // The window's undo manager, for the sections' toasts; null in tests that show the view alone.
    property UndoManager undoManager: null

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // --- Sidebar --------------------------------------------------------------------------
        Rectangle {
            id: sidebar
            objectName: "main-sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: 210
            Layout.minimumWidth: 180
            Layout.maximumWidth: 280
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)

            ColumnLayout {
                anchors.fill: parent
                spacing: 4

                WorkspaceSwitcherView {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 4
                    active: root.model.activeWorkspace
                    subtitle: root.model.meetingCountText
                    rows: root.model.workspaceRows
                    onSwitchTo: id => root.model.switchWorkspace(id)
                    onNewWorkspace: root.model.beginNewWorkspace()
                    onManageWorkspaces: root.model.manageWorkspaces()
                }

                ListView {
                    id: sectionList
                    objectName: "main-section-list"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    interactive: false
                    model: root.model.sections
                    delegate: ItemDelegate {
                        required property var modelData
                        objectName: modelData.a11yID
                        Accessible.name: modelData.title
                        width: ListView.view.width
                        height: 30
                        highlighted: root.model.section === modelData.rawValue
                        onClicked: root.model.selectSection(modelData.rawValue)
                        background: Rectangle {
                            radius: 6
                            color: parent.highlighted ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                                                      : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 8
                            SymbolIcon {
                                width: 16
                                height: 16
                                symbol: modelData.symbol
                                color: Theme.primary
                            }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.title
                                color: Theme.primary
                                font.pixelSize: Theme.bodySize
                            }
                        }
                    }
                }

                RowLayout {
                    // The update banner: starts the update or the restart; the cross hides this version.
                    objectName: "main-update-banner"
                    readonly property QtObject updates: root.model.updates
                    visible: updates !== null && updates.bannerVisible
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 2
                    Button {
                        objectName: "main-update-banner-action"
                        Layout.fillWidth: true
                        flat: !parent.updates || !parent.updates.bannerAccent
                        highlighted: parent.updates !== null && parent.updates.bannerAccent
                        enabled: parent.updates !== null && parent.updates.bannerActionable
                        text: parent.updates ? parent.updates.bannerLabel : ""
                        ToolTip.visible: hovered
                        ToolTip.text: parent.updates ? parent.updates.bannerTooltip : ""
                        onClicked: parent.updates.restart()
                    }
                    ToolButton {
                        objectName: "main-update-banner-hide"
                        text: "\u2715"
                        Accessible.name: "Hide this update"
                        ToolTip.visible: hovered
                        ToolTip.text: "Hide this update"
                        onClicked: parent.updates.hidePendingVersion()
                    }
                }
            }
        }
        Rectangle {
            Layout.fillHeight: true
            width: 1
            color: Theme.separator
        }

        // --- Detail column --------------------------------------------------------------------
        Item {
            id: detail
            objectName: "main-detail"
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The page takes the active workspace as its identity: a switch builds it anew.
            Repeater {
                model: [root.model.activeWorkspaceID]
                delegate: Loader {
                    required property string modelData
                    objectName: "main-section-host"
                    width: detail.width
                    height: detail.height
                    sourceComponent: MainSectionPage {
                        mainModel: root.model
                        section: root.model.section
                        undoManager: root.undoManager
                    }
                }
            }

            DropArea {
                objectName: "main-drop-zone"
                anchors.fill: parent
                enabled: !root.model.vaultLocked
                keys: ["text/uri-list"]
                onEntered: drag => {
                    root.model.hoverDrop(drag.urls)
                    drag.accepted = true
                }
                onExited: root.model.exitDrop()
                onDropped: drop => {
                    const urls = drop.urls
                    root.model.performDrop(urls)
                    drop.accepted = root.model.dropAccepts || root.model.addSheet !== null
                }
            }

            FileDropOverlay {
                anchors.fill: parent
                visible: root.model.dropActive
                accepts: root.model.dropAccepts
                headline: root.model.dropHeadline
                detail: root.model.dropDetail
                hint: root.model.dropHint
                badgeInitials: root.model.activeWorkspaceInitials
                badgeColor: root.model.activeWorkspaceColorCode
            }
        }
    }

    // --- Sheets and alert ---------------------------------------------------------------------
    AddMeetingSheet {
        sheet: root.model.addSheet
        anchors.centerIn: parent
    }
    StopAndIgnoreAlert {
        anchors.centerIn: parent
        model: root.model
    }
    WorkspaceEditorSheet {
        anchors.centerIn: parent
        editor: root.model.workspaceEditor
        visible: root.model.workspaceEditor !== null
    }
}
