import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Workspaces

// The new-or-rename workspace sheet: badge and title, the host's error, the name, the seven
// colours and what a workspace keeps to itself. The host closes it.
Dialog {
    id: root
    objectName: "workspace-editor-sheet"
    required property WorkspaceEditorModel editor

    modal: true
    width: Math.min(420, parent ? parent.width : 420)
    padding: 20
    closePolicy: Popup.CloseOnEscape
    onRejected: if (root.editor) root.editor.cancel()
    onOpened: nameField.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 14

        RowLayout {
            spacing: 12
            WorkspaceBadge {
                objectName: "workspace-editor-badge"
                size: 36
                initials: root.editor ? root.editor.initials : "?"
                badgeColor: root.editor ? root.editor.colorCode : "transparent"
            }
            ColumnLayout {
                spacing: 2
                Text {
                    objectName: "workspace-editor-title"
                    text: root.editor ? root.editor.title : ""
                    color: Theme.primary
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "workspace-editor-shortcut"
                    visible: text !== ""
                    text: root.editor ? root.editor.shortcutLine : ""
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
        }

        SectionNotice {
            Layout.fillWidth: true
            visible: root.editor !== null && root.editor.error !== ""
            tone: NoticeTone.Attention
            message: root.editor ? root.editor.error : ""
            a11yID: "workspace-sheet-error"
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Text { text: "Name"; color: Theme.secondary; font.pixelSize: Theme.captionSize }
            AccessibleTextField {
                id: nameField
                Layout.fillWidth: true
                identifier: "workspace-name-field"
                placeholderText: "Acme"
                value: root.editor ? root.editor.name : ""
                onEdited: text => { if (root.editor) root.editor.name = text }
            }
        }

        ColumnLayout {
            spacing: 6
            Text { text: "Color"; color: Theme.secondary; font.pixelSize: Theme.captionSize }
            Row {
                spacing: 8
                leftPadding: 3
                topPadding: 3
                bottomPadding: 3
                Repeater {
                    model: root.editor ? root.editor.colors : []
                    delegate: AbstractButton {
                        id: swatch
                        required property var modelData
                        objectName: "workspace-color-" + modelData.name
                        Accessible.name: modelData.name
                        width: 24
                        height: 24
                        onClicked: root.editor.chooseColor(modelData.name)
                        contentItem: Rectangle {
                            radius: 7
                            color: swatch.modelData.code
                        }
                        background: null
                        Rectangle {
                            visible: root.editor !== null && root.editor.colorName === swatch.modelData.name
                            anchors.centerIn: parent
                            width: 30
                            height: 30
                            radius: 9
                            color: "transparent"
                            border.width: 2
                            border.color: Theme.primary
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: card.implicitHeight + 20
            radius: 9
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05)
            ColumnLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 10
                spacing: 4
                Repeater {
                    model: [{ symbol: "lock", text: "Its own: meetings, people and voices, dictionary, templates" },
                            { symbol: "globe", text: "Shared with all workspaces: settings, models, recording" }]
                    delegate: RowLayout {
                        required property var modelData
                        spacing: 6
                        SymbolIcon {
                            Layout.preferredWidth: 12
                            Layout.preferredHeight: 12
                            symbol: modelData.symbol
                            color: Theme.secondary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.text
                            wrapMode: Text.WordWrap
                            color: Theme.secondary
                            font.pixelSize: Theme.captionSize
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "workspace-editor-cancel"
                text: "Cancel"
                onClicked: root.editor.cancel()
            }
            Button {
                objectName: "workspace-editor-confirm"
                text: root.editor ? root.editor.confirmTitle : ""
                highlighted: true
                enabled: root.editor !== null && root.editor.canConfirm
                onClicked: root.editor.confirm()
            }
        }
    }
}
