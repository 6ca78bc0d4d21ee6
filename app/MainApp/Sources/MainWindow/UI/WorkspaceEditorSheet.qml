import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow
import "WorkspaceColors.js" as WorkspaceColors

// The new-workspace sheet: a name and a colour. A refused name keeps the sheet open with the
// model's message.
Dialog {
    id: root
    objectName: "workspace-editor-sheet"
    required property MainWindowModel model
    property string colorName: "blue"

    modal: true
    visible: root.model.workspaceEditorOpen
    title: "New Workspace"
    width: 360
    closePolicy: Popup.CloseOnEscape
    onVisibleChanged: if (visible) { nameField.text = ""; root.colorName = "blue"; nameField.forceActiveFocus() }
    onRejected: root.model.cancelWorkspaceEditor()

    contentItem: ColumnLayout {
        spacing: 10
        TextField {
            id: nameField
            objectName: "workspace-editor-name"
            Layout.fillWidth: true
            placeholderText: "Name"
            onAccepted: root.model.confirmWorkspaceEditor(text, root.colorName)
        }
        RowLayout {
            spacing: 8
            Repeater {
                model: WorkspaceColors.names
                delegate: Rectangle {
                    required property string modelData
                    objectName: "workspace-editor-color-" + modelData
                    width: 20
                    height: 20
                    radius: 10
                    color: WorkspaceColors.color(modelData)
                    border.width: root.colorName === modelData ? 2 : 0
                    border.color: Theme.primary
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.colorName = parent.modelData
                    }
                }
            }
        }
        Text {
            objectName: "workspace-editor-shortcut"
            visible: root.model.workspaceEditorShortcut !== ""
            text: "Switch to it with " + root.model.workspaceEditorShortcut
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        Text {
            objectName: "workspace-editor-error"
            visible: text !== ""
            text: root.model.workspaceEditorError
            color: Theme.red
            font.pixelSize: Theme.captionSize
        }
    }
    footer: DialogButtonBox {
        Button {
            objectName: "workspace-editor-cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "workspace-editor-create"
            text: "Create"
            highlighted: true
            // Not an accept role: the sheet closes only when the model says the workspace exists.
            onClicked: root.model.confirmWorkspaceEditor(nameField.text, root.colorName)
        }
    }
}
