import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// "On battery": what happens to a finished recording while the computer runs on battery.
SettingsSection {
    id: root
    required property BatteryRuleModel model

    title: "On battery"
    SettingsAnchorMark.anchor: "batteryRule"
    SettingsAnchorMark.card: true

    Repeater {
        model: root.model.rows
        delegate: ChoiceRow {
            required property var modelData
            required property int index
            objectName: "battery-rule-" + modelData.rule
            title: modelData.title
            subtitle: modelData.summary
            selected: modelData.selected
            tag: modelData.recommended ? "Recommended" : ""
            SettingsAnchorMark.anchor: "batteryRule"
            SettingsAnchorMark.applies: index === 0
            onClicked: root.model.choose(modelData.rule)
        }
    }
    Text {
        objectName: "battery-rule-footer"
        text: root.model.footer
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
