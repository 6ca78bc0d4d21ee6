import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.SetupWizard

// Meetings copied from another computer: the transfer code unlocks them, or the user skips.
SetupPageFrame {
    id: root
    required property SetupGuideModel guide

    objectName: "setup-restore-step"
    onPrimary: root.guide.submitCode()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        Label {
            Layout.fillWidth: true
            text: "Meetings found from another computer"
            font.pixelSize: 19
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            text: "This computer has encrypted meetings and not the key to read them. Enter the transfer code from the computer they came from."
            color: Theme.secondary
            wrapMode: Text.WordWrap
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: field
                objectName: "transfer-code-field"
                Accessible.name: "Transfer code"
                Layout.preferredWidth: 280
                Layout.maximumWidth: 280
                placeholderText: "XXXXX-XXXXX-XXXXX-XXXXX"
                font.family: "monospace"
                text: root.guide.typedCode
                onTextEdited: root.guide.typedCode = text
                focus: true
                enabled: !root.guide.unlocking
            }
            Label {
                Layout.fillWidth: true
                text: "The code was shown once, on the other computer, under Settings → General."
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
                wrapMode: Text.WordWrap
            }
            Label {
                objectName: "transfer-code-problem"
                Layout.fillWidth: true
                visible: root.guide.hasRestoreProblem
                text: root.guide.restoreProblem
                font.pixelSize: Theme.calloutSize
                color: Theme.red
                wrapMode: Text.WordWrap
            }
        }
        Item { Layout.fillHeight: true }
    }

    footer: [
        Button {
            objectName: "setup-skip-restore"
            text: "Skip for Now"
            onClicked: root.guide.skipRestore()
        },
        Item { Layout.fillWidth: true },
        BusyIndicator {
            running: root.guide.unlocking
            visible: running
            implicitWidth: 22
            implicitHeight: 22
        },
        Button {
            objectName: "unlock-meetings-button"
            text: "Unlock Meetings"
            highlighted: true
            enabled: root.guide.canUnlock && !root.guide.unlocking
            onClicked: root.guide.submitCode()
        }
    ]
}
