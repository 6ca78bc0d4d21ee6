import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The Audio tab: the microphone, the silent-channel warning and the menu-bar animation.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property AudioSettingsModel model: scene.audio
    readonly property AppSettings settings: scene.settings

    // "System Default", the devices, "None (app audio only)"; separators are not selectable.
    readonly property var choices: {
        const list = [{value: "systemDefault", text: "System Default"}]
        for (const device of root.model.microphones)
            list.push({value: "device:" + device.uid, text: device.name})
        list.push({value: "none", text: "None (app audio only)"})
        return list
    }

    SettingsSection {
        title: "Microphone"
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Microphone"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            ComboBox {
                id: picker
                objectName: "microphonePicker"
                Layout.preferredWidth: 280
                model: root.choices
                textRole: "text"
                valueRole: "value"
                // An unplugged device's value matches no entry: nothing is marked, nothing written.
                currentIndex: root.choices.findIndex(choice => choice.value === root.model.selection)
                displayText: currentIndex < 0 ? "" : currentText
                onActivated: index => root.model.choose(root.choices[index].value)
                onPressedChanged: if (pressed) root.model.refreshMicrophones()
                Component.onCompleted: root.model.refreshMicrophones()
            }
        }
    }

    SettingsSection {
        objectName: "channelIndicatorSection"
        title: "Per-channel indicator"
        HelpfulToggle {
            title: "Detect silent capture channel"
            help: "Watches for one capture channel going silent while the other still carries audio, for example a muted microphone or a dropped app-audio tap. The tray icon flattens the dead side of its waveform (struck through when both sides go quiet), and a notification says what stopped, so you can fix it during the meeting."
            a11yID: "perChannelIndicatorToggle"
            isOn: root.settings.perChannelIndicatorEnabled
            onToggled: on => root.settings.perChannelIndicatorEnabled = on
        }
        RowLayout {
            objectName: "warnAfterRow"
            visible: root.settings.perChannelIndicatorEnabled
            Layout.fillWidth: true
            ToolTip.text: "How long one channel must stay silent, while the other keeps producing audio, before the indicator and notification fire. Lower reacts faster to a dead channel; higher ignores natural speaking pauses."
            ToolTip.visible: rowHover.hovered
            HoverHandler { id: rowHover }
            Text {
                text: "Warn after"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
            }
            HelpBadge {
                helpText: "How long one channel must stay silent, while the other keeps producing audio, before the indicator and notification fire. Lower reacts faster to a dead channel; higher ignores natural speaking pauses."
            }
            Slider {
                objectName: "warnAfterSlider"
                Layout.fillWidth: true
                from: 30
                to: 300
                stepSize: 10
                snapMode: Slider.SnapAlways
                value: root.settings.asymmetricSilenceWarningSeconds
                onMoved: root.settings.asymmetricSilenceWarningSeconds = value
            }
            Text {
                objectName: "warnAfterLabel"
                text: root.model.warnAfterLabel
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: 40
            }
        }
    }

    SettingsSection {
        title: "Status icon"
        HelpfulToggle {
            title: "Animate status icon"
            help: "Animates the status icon while recording and while a meeting is processing. The icon still changes shape for every state when this is off, so nothing is lost. Turning it off only stops the movement. The desktop's reduce-motion setting overrides this setting on its own."
            a11yID: "menuBarIconAnimationToggle"
            isOn: root.settings.menuBarIconAnimationEnabled
            onToggled: on => root.settings.menuBarIconAnimationEnabled = on
        }
    }
}
