import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.SetupWizard

// The step container: the current step in the page frame, the counter, Back and Continue or Done.
SetupPageFrame {
    id: root
    required property SetupGuideModel guide

    objectName: "setup-guide"
    // Return presses the primary button, so not while that button is disabled.
    returnEnabled: root.guide.transferSheet === null && primaryButton.enabled
    onPrimary: root.guide.primaryIsDone ? root.guide.finish() : root.guide.advance()

    Loader {
        id: stepLoader
        anchors.fill: parent
        anchors.margins: 20
        sourceComponent: [deviceStep, outcomeStep, transferStep, microphoneStep, depthStep][root.guide.step]
    }
    Component { id: deviceStep; SetupDeviceStepView { guide: root.guide } }
    Component { id: outcomeStep; SetupOutcomeStepView { guide: root.guide } }
    Component { id: transferStep; SetupTransferStepView { guide: root.guide } }
    Component { id: microphoneStep; SetupMicrophoneStepView { guide: root.guide } }
    Component { id: depthStep; SetupDepthStepView { guide: root.guide } }

    footer: [
        Button {
            objectName: "setup-back"
            visible: root.guide.showsBack
            text: "Back"
            onClicked: root.guide.back()
        },
        Item { Layout.fillWidth: true },
        Button {
            id: primaryButton
            objectName: root.guide.primaryIsDone ? "setup-done" : "setup-continue"
            text: root.guide.primaryIsDone ? "Done" : "Continue"
            highlighted: true
            onClicked: root.primary()
        }
    ]
    footerOverlay: Label {
        objectName: "setup-step-counter"
        anchors.centerIn: parent
        text: root.guide.counterText
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
    }
}
