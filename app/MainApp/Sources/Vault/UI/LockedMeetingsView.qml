import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Support
import Tallyhollow.UI
import Tallyhollow.Vault

// The main window's whole content while the meetings database failed to open.
Item {
    id: root
    required property LockedMeetingsModel model

    objectName: "locked-meetings"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 40
        spacing: 20

        Item { Layout.fillHeight: true }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10

            ThemeIcon {
                objectName: "locked-meetings-icon"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 34
                implicitHeight: 34
                name: "changes-prevent-symbolic"
                color: title.color
                opacity: 0.6
            }
            Label {
                id: title
                objectName: "locked-meetings-title"
                Layout.alignment: Qt.AlignHCenter
                text: root.model.title
                font.pixelSize: 22
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "locked-meetings-explanation"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 420
                text: root.model.explanation
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                opacity: 0.7
            }
            Label {
                objectName: "locked-meetings-paused"
                Layout.alignment: Qt.AlignHCenter
                text: "Recording and processing are paused."
                opacity: 0.7
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            visible: root.model.showsCodeEntry

            TextField {
                id: codeField
                objectName: "transfer-code-field"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 280
                Layout.maximumWidth: 280
                placeholderText: "XXXXX-XXXXX-XXXXX-XXXXX"
                font.family: "monospace"
                text: root.model.typed
                focus: root.model.showsCodeEntry
                enabled: !root.model.busy
                onTextEdited: root.model.typed = text
                onAccepted: root.model.submit()
            }
            Button {
                objectName: "unlock-meetings-button"
                Layout.alignment: Qt.AlignHCenter
                text: "Unlock Meetings"
                highlighted: true
                enabled: root.model.canUnlock
                onClicked: root.model.submit()
            }
            StatusLine {
                objectName: "transfer-code-problem"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 420
                visible: root.model.hasProblem
                tone: StatusTone.Failed
                text: root.model.problem
            }
        }

        Button {
            objectName: "set-aside-meetings-button"
            Layout.alignment: Qt.AlignHCenter
            visible: root.model.showsSetAside
            enabled: !root.model.busy
            text: "Continue Without Them"
            onClicked: setAsideConfirmation.open()
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            visible: root.model.showsRestart

            Button {
                objectName: "locked-meetings-restart-button"
                Layout.alignment: Qt.AlignHCenter
                text: "Restart"
                highlighted: true
                onClicked: root.model.restart()
            }
            Button {
                objectName: "locked-meetings-quit-button"
                Layout.alignment: Qt.AlignHCenter
                visible: root.model.showsQuit
                text: "Quit Tallyhollow"
                onClicked: root.model.quit()
            }
        }

        Item { Layout.fillHeight: true }
    }

    // Return restarts where restarting is what helps.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && root.model.showsRestart
        onActivated: root.model.restart()
    }

    Dialog {
        id: setAsideConfirmation
        objectName: "set-aside-confirmation"
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        width: 420
        modal: true
        title: "Continue without these meetings?"

        contentItem: Label {
            text: "They stay on this computer, still encrypted, in a dated folder beside your data. Nothing is deleted. If you find the transfer code later, you can put them back from Settings and unlock them then."
            wrapMode: Text.WordWrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "confirm-set-aside-button"
                text: "Continue Without Them"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onAccepted: root.model.setAside()
    }
}
