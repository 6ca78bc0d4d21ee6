import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow

// The Add Meeting sheet: files, title, workspace and two options; open while the main window
// holds a request (`sheet`), one sheet per request.
Popup {
    id: root
    objectName: "add-meeting-sheet"
    property AddMeetingSheetModel sheet: null

    modal: true
    visible: root.sheet !== null
    width: 480
    // As tall as its content; in a short window the body scrolls.
    height: Math.min(implicitHeight, parent ? parent.height - 16 : implicitHeight)
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: if (root.sheet !== null) root.sheet.cancel()

    FileDialog {
        id: chooser
        objectName: "add-meeting-file-dialog"
        title: root.sheet ? root.sheet.chooserTitle : ""
        fileMode: FileDialog.OpenFiles
        nameFilters: root.sheet ? root.sheet.nameFilters : []
        onAccepted: if (root.sheet) root.sheet.addFiles(selectedFiles)
    }

    component FieldLabel: Text {
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
    }
    component Caption: Text {
        Layout.fillWidth: true
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
    }
    component ChooseButton: Button {
        objectName: "add-meeting-choose-files"
        text: "Choose\u2026"
        onClicked: chooser.open()
    }

    contentItem: Flickable {
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        DropArea {
            width: parent.width
            height: Math.max(parent.height, column.implicitHeight)
            keys: ["text/uri-list"]
            onDropped: drop => { drop.accepted = root.sheet !== null && root.sheet.dropFiles(drop.urls) }
        }

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            Text {
                objectName: "add-meeting-header"
                Layout.fillWidth: true
                leftPadding: 18
                rightPadding: 18
                topPadding: 13
                bottomPadding: 13
                text: root.sheet ? root.sheet.header : ""
                color: Theme.primary
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 18
                spacing: 14

                // Files
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    FieldLabel {
                        objectName: "add-meeting-files-label"
                        text: root.sheet ? root.sheet.filesLabel : ""
                    }
                    Rectangle {
                        objectName: "add-meeting-drop-box"
                        visible: root.sheet !== null && root.sheet.showsDropBox
                        Layout.fillWidth: true
                        implicitHeight: dropBoxColumn.implicitHeight + 36
                        radius: 9
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05)
                        border.color: Theme.separator
                        ColumnLayout {
                            id: dropBoxColumn
                            anchors.centerIn: parent
                            spacing: 8
                            SymbolIcon {
                                Layout.alignment: Qt.AlignHCenter
                                Layout.preferredWidth: 28
                                Layout.preferredHeight: 28
                                symbol: "arrow.down.doc"
                                color: Theme.secondary
                            }
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: "Drop an audio or video file here"
                                color: Theme.secondary
                                font.pixelSize: Theme.bodySize
                            }
                            ChooseButton { Layout.alignment: Qt.AlignHCenter }
                        }
                    }
                    Rectangle {
                        objectName: "add-meeting-file-list"
                        visible: root.sheet !== null && !root.sheet.showsDropBox
                        Layout.fillWidth: true
                        implicitHeight: fileListColumn.implicitHeight
                        radius: 9
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05)
                        ColumnLayout {
                            id: fileListColumn
                            width: parent.width
                            spacing: 0
                            ScrollView {
                                id: fileScroll
                                objectName: "add-meeting-file-scroll"
                                Layout.fillWidth: true
                                // From five files on the rows scroll in a fixed height.
                                Layout.preferredHeight: root.sheet && root.sheet.filesScroll ? 152 : fileRows.implicitHeight
                                ScrollBar.vertical.policy: root.sheet && root.sheet.filesScroll ? ScrollBar.AlwaysOn
                                                                                              : ScrollBar.AlwaysOff
                                clip: true
                                Column {
                                    id: fileRows
                                    width: fileScroll.availableWidth
                                    Repeater {
                                        model: root.sheet ? root.sheet.files : []
                                        delegate: RowLayout {
                                            required property var modelData
                                            objectName: "add-meeting-file-row"
                                            width: fileRows.width
                                            height: 38
                                            spacing: 10
                                            SymbolIcon {
                                                Layout.leftMargin: 12
                                                Layout.preferredWidth: 16
                                                Layout.preferredHeight: 16
                                                symbol: modelData.isVideo ? "video" : "waveform"
                                                color: Theme.secondary
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                Layout.minimumWidth: 40
                                                text: modelData.name
                                                elide: Text.ElideMiddle
                                                color: Theme.primary
                                                font.pixelSize: Theme.bodySize
                                            }
                                            Text {
                                                objectName: "add-meeting-file-detail"
                                                Layout.leftMargin: 8
                                                text: modelData.detail
                                                color: Theme.secondary
                                                font.pixelSize: Theme.captionSize
                                            }
                                            ToolButton {
                                                objectName: "add-meeting-remove-file"
                                                Layout.rightMargin: 12
                                                implicitWidth: 24
                                                implicitHeight: 24
                                                icon.source: Theme.symbolUrl("xmark")
                                                icon.color: Theme.secondary
                                                icon.width: 10
                                                icon.height: 10
                                                Accessible.name: "Remove " + modelData.name + " from Selection"
                                                ToolTip.visible: hovered
                                                ToolTip.text: "Remove from Selection"
                                                onClicked: root.sheet.removeFile(modelData.url)
                                            }
                                        }
                                    }
                                }
                            }
                            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.margins: 8
                                Item { Layout.fillWidth: true }
                                ChooseButton {}
                            }
                        }
                    }
                    Text {
                        objectName: "add-meeting-summary"
                        Layout.fillWidth: true
                        text: root.sheet ? root.sheet.summary : ""
                        color: Theme.secondary
                        font.pixelSize: Theme.captionSize
                        wrapMode: Text.Wrap
                    }
                }

                // Title
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    RowLayout {
                        spacing: 6
                        FieldLabel { text: "Title" }
                        Rectangle {
                            implicitWidth: optionalTag.implicitWidth + 10
                            implicitHeight: optionalTag.implicitHeight + 2
                            radius: 4
                            color: Theme.quaternaryFill
                            Text {
                                id: optionalTag
                                anchors.centerIn: parent
                                text: "optional"
                                color: Theme.secondary
                                font.pixelSize: 10
                            }
                        }
                    }
                    TextField {
                        objectName: "add-meeting-title-field"
                        Layout.fillWidth: true
                        text: root.sheet ? root.sheet.title : ""
                        placeholderText: root.sheet ? root.sheet.titlePlaceholder : ""
                        enabled: root.sheet !== null && root.sheet.titleEnabled
                        onTextEdited: if (root.sheet) root.sheet.title = text
                    }
                    Caption {
                        objectName: "add-meeting-title-caption"
                        text: root.sheet ? root.sheet.titleCaption : ""
                    }
                }

                // Workspace
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    FieldLabel { text: "Workspace" }
                    ComboBox {
                        objectName: "add-meeting-workspace"
                        Layout.fillWidth: true
                        Accessible.name: "Workspace"
                        model: root.sheet ? root.sheet.workspaces : []
                        textRole: "name"
                        currentIndex: root.sheet ? root.sheet.workspaceIndex : -1
                        onActivated: index => root.sheet.workspaceIndex = index
                        delegate: ItemDelegate {
                            required property var modelData
                            required property int index
                            width: ListView.view ? ListView.view.width : implicitWidth
                            contentItem: RowLayout {
                                spacing: 8
                                Rectangle {
                                    width: 12
                                    height: 12
                                    radius: 10 / 3
                                    color: modelData.colorCode
                                }
                                Text {
                                    text: modelData.name
                                    color: Theme.primary
                                    font.pixelSize: Theme.bodySize
                                }
                            }
                        }
                    }
                    Caption { text: "Uses this workspace's dictionary and templates." }
                }

                // Absence
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    CheckBox {
                        objectName: "add-meeting-was-absent"
                        text: "I wasn't in this meeting"
                        checked: root.sheet !== null && root.sheet.wasAbsent
                        onToggled: root.sheet.wasAbsent = checked
                    }
                    Caption {
                        Layout.leftMargin: 20
                        text: "Skips the step where you name the speakers. They keep the labels the app gives them, and you can still name them later from the meeting."
                    }
                }

                // Delete originals
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    CheckBox {
                        objectName: "add-meeting-delete-originals"
                        text: "Delete the original file after adding"
                        checked: root.sheet !== null && root.sheet.deleteOriginals
                        onToggled: root.sheet.deleteOriginals = checked
                    }
                    Caption {
                        Layout.leftMargin: 20
                        text: "Tallyhollow keeps its own encrypted copy. The file you chose moves to the Trash once that copy is stored, so you can still get it back."
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "add-meeting-cancel"
                        text: "Cancel"
                        onClicked: root.sheet.cancel()
                    }
                    Button {
                        objectName: "add-meeting-confirm"
                        text: root.sheet ? root.sheet.confirmTitle : "Add"
                        highlighted: true
                        enabled: root.sheet !== null && root.sheet.confirmEnabled
                        onClicked: root.sheet.confirm()
                    }
                }
            }
        }
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: root.visible && root.sheet !== null && root.sheet.confirmEnabled
            onActivated: root.sheet.confirm()
        }
    }
}
