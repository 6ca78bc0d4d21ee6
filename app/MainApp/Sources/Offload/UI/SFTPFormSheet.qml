import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Offload

// Adding or editing an SFTP server, and the one server key it trusts.
DestinationFormFrame {
    id: root
    objectName: "sftpForm"
    minimumWidth: 480
    minimumHeight: 460
    saveLabel: root.form.saveLabel

    DestinationFormField { form: root.form; field: "name"; label: "Name"; placeholder: root.form.fields.namePlaceholder }
    DestinationFormField { form: root.form; field: "host"; label: "Host" }
    DestinationFormField { form: root.form; field: "port"; label: "Port" }
    DestinationFormField { form: root.form; field: "username"; label: "Username" }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Text {
            text: "Authentication"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.preferredWidth: 180
        }
        ComboBox {
            objectName: "destinationAuthPicker"
            Layout.fillWidth: true
            model: ["Password", "Private key (Ed25519)"]
            currentIndex: root.form.fields.authMethod === "privateKey" ? 1 : 0
            onActivated: (index) => root.form.setField("authMethod", index === 1 ? "privateKey" : "password")
        }
    }
    DestinationFormField {
        visible: root.form.fields.authMethod === "privateKey"
        form: root.form
        field: "privateKeyPath"
        label: "Private key path"
        help: root.form.fields.keyHelp
        Button {
            objectName: "destinationChooseKeyButton"
            text: "Choose\u2026"
            ToolTip.text: root.form.fields.keyHelp
            ToolTip.visible: hovered
            onClicked: keyDialog.open()
        }
    }
    DestinationFormField {
        visible: root.form.fields.authMethod === "privateKey"
        form: root.form
        field: "passphrase"
        label: "Key passphrase (optional)"
        secure: true
    }
    DestinationFormField {
        visible: root.form.fields.authMethod !== "privateKey"
        form: root.form
        field: "password"
        label: "Password"
        secure: true
    }
    DestinationFormField { form: root.form; field: "remotePath"; label: "Remote path" }
    Text {
        objectName: "destinationFingerprintNote"
        visible: text !== ""
        text: root.form.fingerprintNote
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Layout.fillWidth: true
    }
    StatusLine {
        objectName: "destinationFormStatus"
        visible: root.form.statusText !== ""
        tone: root.form.statusReady ? StatusTone.Ready : StatusTone.Attention
        text: root.form.statusText
        Layout.fillWidth: true
    }
    DestinationPathChooser {
        id: keyDialog
        objectName: "destinationKeyDialog"
        folders: false
        title: "Choose a private key file."
        onChosen: (path) => root.form.setField("privateKeyPath", path)
    }
    Connections {
        target: root.form
        function onChanged() {
            if (root.form.confirmsKeyChange && !keyChange.visible) keyChange.open()
        }
    }
    Dialog {
        id: keyChange
        objectName: "destinationKeyChangeDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Trust a different server key?"
        width: 400
        closePolicy: Popup.CloseOnEscape
        onRejected: root.form.keepKey()
        contentItem: Text {
            text: "The server key differs from the saved key. Verify its fingerprint with your server administrator before trusting it."
            wrapMode: Text.Wrap
            color: Theme.primary
            font.pixelSize: Theme.calloutSize
        }
        footer: DialogButtonBox {
            Button {
                objectName: "destinationKeyChangeCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "destinationKeyChangeTrust"
                text: "Trust && Save"
                Accessible.name: "Trust & Save"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: root.form.trustChangedKey()
            }
        }
    }
}
