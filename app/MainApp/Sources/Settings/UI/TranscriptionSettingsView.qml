import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The Transcription tab: language, the speech model's state and the silence gate.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property TranscriptionSettingsModel model: scene.transcription
    readonly property AppSettings settings: scene.settings

    ProcessingDepthNotice {
        message: root.model.depthNotice
        a11yID: "transcriptionDisabledWarning"
        onChange: root.scene.window.openProcessingDepth()
    }

    SettingsSection {
        objectName: "transcriptionSection"
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Language"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            ComboBox {
                objectName: "languagePicker"
                Layout.preferredWidth: 220
                model: root.model.languages
                textRole: "name"
                currentIndex: root.model.languageIndex
                displayText: currentIndex < 0 ? "" : currentText
                onActivated: index => root.model.chooseLanguage(index)
            }
        }
        ColumnLayout {
            objectName: "modelStatusRow"
            Layout.fillWidth: true
            spacing: 6
            StatusLine {
                visible: root.model.modelState === "unloaded" && root.model.modelError !== ""
                tone: StatusTone.Failed
                text: root.model.modelError
                Layout.fillWidth: true
            }
            Button {
                objectName: "engineRetryButton"
                visible: root.model.modelState === "unloaded"
                text: root.model.modelButtonTitle
                onClicked: root.model.loadModel()
            }
            ProgressBar {
                visible: root.model.modelState === "downloading"
                from: 0
                to: 1
                value: root.model.modelProgress
                Layout.fillWidth: true
            }
            Text {
                objectName: "modelDownloadCaption"
                visible: root.model.modelState === "downloading"
                text: root.model.modelCaption
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
            StatusLine {
                objectName: "modelStatusLine"
                visible: root.model.modelState === "loading" || root.model.modelState === "loaded"
                tone: root.model.modelState === "loaded" ? StatusTone.Ready : StatusTone.InProgress
                text: root.model.modelCaption
            }
        }
    }

    SettingsSection {
        objectName: "vadSection"
        title: "Voice activity detection"
        HelpfulToggle {
            title: "Skip silence before transcribing"
            help: "Voice Activity Detection trims silent stretches out of the recording before transcription, which speeds up processing and can improve accuracy. Enable it for long or pause-heavy recordings; disable it if you notice speech being cut off."
            a11yID: "vadToggle"
            isOn: root.settings.vadEnabled
            onToggled: on => root.settings.vadEnabled = on
        }
        Loader {
            // Absent, not disabled, while the gate is off.
            active: root.settings.vadEnabled
            Layout.fillWidth: true
            sourceComponent: RowLayout {
                objectName: "vadThresholdRow"
                Text {
                    text: "Threshold"
                    color: Theme.primary
                    font.pixelSize: Theme.bodySize
                }
                Slider {
                    objectName: "vadThresholdSlider"
                    Layout.fillWidth: true
                    from: 0.3
                    to: 0.9
                    stepSize: 0.05
                    snapMode: Slider.SnapAlways
                    value: root.settings.vadThreshold
                    onMoved: root.model.moveThreshold(value)
                }
                Text {
                    objectName: "vadThresholdText"
                    text: root.model.thresholdText
                    color: Theme.primary
                    font.pixelSize: Theme.bodySize
                    Layout.preferredWidth: 35
                }
            }
        }
    }
}
