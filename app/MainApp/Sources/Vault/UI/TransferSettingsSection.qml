import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Support
import Tallyhollow.UI
import Tallyhollow.Vault

// "Your meetings" in the General settings: moving to another computer, and putting back
// meetings that were set aside.
GroupBox {
    id: root
    required property TransferSettingsModel model

    // The settings window opens at this card for requests aimed at its anchor.
    readonly property string settingsAnchor: "transferCode"

    objectName: "transfer-settings-section"
    title: "Your meetings"
    visible: root.model.showsSection

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 10

        RowLayout {
            objectName: "transfer-settings-header"
            readonly property string settingsAnchor: "transferCode"
            visible: root.model.showsMoveSteps
            spacing: 4
            Label { text: "Move to another computer" }
            HelpBadge {
                helpText: "Gives you a transfer code and shows you the folder to copy. On the other computer, Tallyhollow asks for that code before it can read the meetings you copied. The code is shown once and is not stored, so keep it with your passwords."
            }
            Item { Layout.fillWidth: true }
        }

        RowLayout {
            visible: root.model.showsMoveSteps
            spacing: 8
            ThemeIcon {
                objectName: "transfer-code-saved-mark"
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
                Layout.alignment: Qt.AlignTop
                visible: root.model.hasCode
                name: "object-select-symbolic"
                color: "#2e7d32"
            }
            Label {
                Layout.preferredWidth: 12
                Layout.alignment: Qt.AlignTop
                visible: !root.model.hasCode
                text: "1"
                color: palette.placeholderText
                font.pixelSize: 11
                font.weight: Font.Medium
            }
            Label {
                objectName: "transfer-code-saved-row"
                visible: root.model.hasCode
                Layout.fillWidth: true
                text: "You saved a transfer code. It is not kept on this computer, so it cannot be shown again."
                wrapMode: Text.WordWrap
            }
            Label {
                visible: !root.model.hasCode
                text: "Get a transfer code and save it"
            }
            Item { visible: !root.model.hasCode; Layout.fillWidth: true }
            Button {
                objectName: "get-transfer-code-button"
                visible: !root.model.hasCode
                text: "Get Transfer Code\u2026"
                onClicked: root.model.getTransferCode()
            }
        }

        RowLayout {
            visible: root.model.showsMoveSteps
            spacing: 8
            Label {
                Layout.preferredWidth: 12
                Layout.alignment: Qt.AlignTop
                text: "2"
                color: palette.placeholderText
                font.pixelSize: 11
                font.weight: Font.Medium
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    Label { text: "Copy this folder to the other computer" }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "transfer-show-folder-button"
                        text: "Show in Folder"
                        onClicked: root.model.showFolder()
                    }
                }
                TextEdit {
                    objectName: "transfer-data-folder"
                    text: root.model.dataFolderDisplay
                    readOnly: true
                    selectByMouse: true
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: palette.placeholderText
                }
            }
        }

        RowLayout {
            visible: root.model.showsMoveSteps
            spacing: 8
            Label {
                Layout.preferredWidth: 12
                text: "3"
                color: palette.placeholderText
                font.pixelSize: 11
                font.weight: Font.Medium
            }
            Label { text: "Open Tallyhollow there and enter the code" }
        }

        Label {
            visible: root.model.showsMoveSteps
            Layout.fillWidth: true
            text: "If you ever move again, the same code still works. Anyone with the code and your files can read your meetings. Treat it like a password."
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            opacity: 0.7
        }

        RowLayout {
            objectName: "put-back-row"
            visible: root.model.showsPutBack
            ColumnLayout {
                spacing: 2
                Label { text: "Meetings you set aside" }
                Label {
                    objectName: "set-aside-on"
                    text: root.model.setAsideOn
                    font.pixelSize: 11
                    opacity: 0.7
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "put-back-meetings-button"
                text: "Put Back\u2026"
                onClicked: putBackConfirmation.open()
            }
        }
    }

    Dialog {
        id: putBackConfirmation
        objectName: "put-back-confirmation"
        modal: true
        title: "Put these meetings back?"
        width: 380

        contentItem: Label {
            text: "Tallyhollow will restart and ask for the transfer code, which is what opens them."
            wrapMode: Text.WordWrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "confirm-put-back-button"
                text: "Put Back\u2026"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onAccepted: root.model.putBack()
    }

    // The sheet lives exactly as long as the model's sheet: made with it, destroyed with it.
    property TransferCodeSheet shownSheet: null

    Component {
        id: sheetComponent
        TransferCodeSheet {
            parent: Overlay.overlay
            anchors.centerIn: parent
        }
    }
    Connections {
        target: root.model
        function onSheetChanged() {
            if (root.shownSheet) {
                root.shownSheet.close()
                root.shownSheet.destroy()
                root.shownSheet = null
            }
            if (root.model.sheet) {
                root.shownSheet = sheetComponent.createObject(root, { sheet: root.model.sheet })
                root.shownSheet.open()
            }
        }
    }
}
