import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Naming

// The confirmation before a person is forgotten; its message turns into what forgetting will
// change once the plan for that person arrives.
Dialog {
    id: root
    required property KnownVoicesModel voices
    objectName: "people-forget-alert"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    visible: root.voices.modalKind === "delete"
    title: root.voices.forgetTitle
    closePolicy: Popup.CloseOnEscape
    onClosed: if (root.voices.modalKind === "delete") root.voices.cancelModal()

    Label {
        objectName: "people-forget-message"
        width: 360
        wrapMode: Text.Wrap
        text: root.voices.forgetMessage
    }
    footer: DialogButtonBox {
        Button {
            objectName: "people-forget-cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            onClicked: root.voices.cancelModal()
        }
        Button {
            objectName: "people-forget-confirm"
            text: root.voices.forgetButton
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            palette.buttonText: Theme.red
            onClicked: root.voices.applyDelete()
        }
    }
}
