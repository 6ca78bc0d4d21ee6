import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow

// "Stop & Ignore N?": open while the model holds a pending application. Return cancels; the
// model closes it unanswered when the recording ends or moves to another application.
Dialog {
    id: root
    objectName: "stop-and-ignore-alert"
    required property MainWindowModel model

    modal: true
    visible: root.model.pendingStopAndIgnore !== ""
    title: "Stop & Ignore " + root.model.pendingStopAndIgnore + "?"
    closePolicy: Popup.CloseOnEscape
    width: 420
    onRejected: root.model.cancelStopAndIgnore()
    onClosed: if (root.model.pendingStopAndIgnore !== "") root.model.cancelStopAndIgnore()

    contentItem: Text {
        objectName: "stop-and-ignore-message"
        text: root.model.stopAndIgnoreMessage
        wrapMode: Text.Wrap
        color: Theme.primary
        font.pixelSize: Theme.bodySize
    }
    footer: DialogButtonBox {
        Button {
            objectName: "stop-and-ignore-cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "stop-and-ignore-confirm"
            text: "Stop && Ignore"  // a lone "&" would mark a mnemonic
            Accessible.name: "Stop & Ignore"
            palette.buttonText: Theme.red
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            onClicked: root.model.confirmStopAndIgnore()
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible
        onActivated: root.model.cancelStopAndIgnore()
    }
}
