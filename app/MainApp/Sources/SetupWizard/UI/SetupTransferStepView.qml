import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Vault
import Tallyhollow.SetupWizard

// Explains the transfer code and offers to make one now.
ColumnLayout {
    id: root
    required property SetupGuideModel guide

    objectName: "setup-transfer-step"
    spacing: 16

    Label {
        Layout.fillWidth: true
        text: "Your meetings stay on this computer"
        font.pixelSize: 19
        font.weight: Font.DemiBold
    }
    Label {
        Layout.fillWidth: true
        text: "They are encrypted here, which means a copy on another computer needs a transfer code before it can be opened. Get one now and keep it with your passwords. Or later, from Settings."
        color: Theme.secondary
        wrapMode: Text.WordWrap
    }
    SetupOutlinedBox {
        RowLayout {
            objectName: root.guide.hasTransferCode ? "transfer-code-saved-row" : ""
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 12
            SetupInfoRow {
                Layout.fillWidth: true
                symbol: "key"
                title: "Get a transfer code and save it"
                detail: root.guide.hasTransferCode
                        ? "You saved a transfer code. It is not kept on this computer, so it cannot be shown again."
                        : "Shown once. Keep it with your passwords."
            }
            Button {
                Layout.alignment: Qt.AlignTop
                visible: !root.guide.hasTransferCode
                objectName: "get-transfer-code-button"
                text: "Get Transfer Code…"
                onClicked: root.guide.getTransferCode()
            }
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                visible: root.guide.hasTransferCode
                implicitWidth: 18
                implicitHeight: 18
                Accessible.ignored: true
                symbol: "checkmark.circle"
                color: Theme.green
            }
        }
        SetupDivider {}
        SetupInfoRow {
            Layout.fillWidth: true
            Layout.margins: 8
            symbol: "folder"
            title: "Copy your meetings folder to the other computer"
            detail: "Any way you like: a USB drive, a network share, rsync."
        }
        SetupDivider {}
        SetupInfoRow {
            Layout.fillWidth: true
            Layout.margins: 8
            symbol: "laptopcomputer"
            title: "Open Tallyhollow there and enter the code"
            detail: "If you ever move again, the same code still works"
        }
    }
    Label {
        Layout.fillWidth: true
        visible: !root.guide.hasTransferCode
        text: "You can do this later. Home offers it again after your first meeting, and it stays in Settings → General, under Your meetings."
        font.pixelSize: Theme.calloutSize
        color: Theme.secondary
        wrapMode: Text.WordWrap
    }
    Item { Layout.fillHeight: true }

    // The sheet lives exactly as long as the model's sheet.
    property TransferCodeSheet shownSheet: null
    Component {
        id: sheetComponent
        TransferCodeSheet {
            parent: Overlay.overlay
            anchors.centerIn: parent
        }
    }
    function syncSheet() {
        if (root.shownSheet) {
            root.shownSheet.close()
            root.shownSheet.destroy()
            root.shownSheet = null
        }
        if (root.guide.transferSheet) {
            root.shownSheet = sheetComponent.createObject(root, { sheet: root.guide.transferSheet })
            root.shownSheet.open()
        }
    }
    Connections {
        target: root.guide
        function onTransferSheetChanged() { root.syncSheet() }
    }
    Component.onCompleted: if (root.guide.transferSheet) root.syncSheet()
}
