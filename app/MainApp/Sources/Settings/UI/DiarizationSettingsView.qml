import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The Speakers tab: how many people to look for, a shared microphone, and saved voices.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property SpeakersSettingsModel model: scene.speakers
    readonly property AppSettings settings: scene.settings

    ProcessingDepthNotice {
        message: root.model.depthNotice
        a11yID: "diarizationDisabledWarning"
        onChange: root.scene.window.openProcessingDepth()
    }

    SettingsSection {
        objectName: "diarizationSection"
        footer: "The exact number includes you and everyone else in the meeting."
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Speaker count"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            Row {
                objectName: "speakerCountPicker"
                Button {
                    objectName: "speakerCountAutomatic"
                    text: "Automatic"
                    checkable: true
                    checked: !root.model.exactNumber
                    onClicked: {
                        checked = Qt.binding(() => !root.model.exactNumber)
                        root.model.chooseAutomatic()
                    }
                }
                Button {
                    objectName: "speakerCountExact"
                    text: "Exact number"
                    checkable: true
                    checked: root.model.exactNumber
                    onClicked: {
                        checked = Qt.binding(() => root.model.exactNumber)
                        root.model.chooseExactNumber()
                    }
                }
            }
        }
        RowLayout {
            visible: root.model.exactNumber
            Layout.fillWidth: true
            Text {
                objectName: "totalPeopleLabel"
                text: root.model.totalPeopleLabel
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            SpinBox {
                objectName: "totalPeopleStepper"
                from: 1
                to: 10
                // A stored count above 10 shows as stored; the stepper only moves within 1 to 10.
                value: Math.min(root.settings.numSpeakers, 10)
                onValueModified: root.model.stepTo(value)
            }
        }
    }

    SettingsSection {
        title: "Shared microphone"
        footer: "Use this only when several people speak into the same microphone. Otherwise, microphone speech is labeled as you."
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Separate people sharing your microphone"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            Switch {
                objectName: "diarizeMicToggle"
                Accessible.name: "Separate people sharing your microphone"
                checked: root.settings.diarizeMicTrack
                SettingsAnchorMark.anchor: "diarizeMicTrack"
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => root.settings.diarizeMicTrack)
                    root.settings.diarizeMicTrack = wanted
                }
            }
        }
    }

    SpeakerRecognitionSection {
        model: root.model
    }
}
