import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// Summaries from Claude Code or Codex: consent, the executable, the model and the reasoning
// level. Made afresh each time it shows, so it probes anew.
SettingsSection {
    id: root
    required property CommandLineSectionModel section
    objectName: "commandLineSection"
    title: root.section.title

    Component.onCompleted: root.section.appeared()
    Component.onDestruction: root.section.disappeared()

    RemoteProcessingReviewCallout {
        callout: root.section.callout
    }
    AssistantBinaryRow {
        selection: root.section.binary
        options: root.section.binaryOptions
        statusText: root.section.statusText
        statusTone: root.section.statusTone
        statusSymbol: root.section.statusSymbol
        isProbing: root.section.probing
        chooseMessage: root.section.chooseMessage
        onChosen: path => root.section.chooseBinary(path)
        onRecheck: root.section.recheck()
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Model"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.fillWidth: true
        }
        ComboBox {
            objectName: "commandLineModelPicker"
            Accessible.name: "Model"
            Layout.preferredWidth: 260
            model: root.section.modelOptions
            textRole: "label"
            currentIndex: root.section.modelIndex
            displayText: currentIndex < 0 ? "" : currentText
            onActivated: index => root.section.chooseModel(index)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Reasoning"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.fillWidth: true
        }
        ComboBox {
            objectName: "commandLineReasoningPicker"
            Accessible.name: "Reasoning"
            Layout.preferredWidth: 260
            enabled: root.section.reasoningEnabled
            model: root.section.reasoningOptions
            textRole: "label"
            currentIndex: root.section.reasoningIndex
            displayText: currentIndex < 0 ? "" : currentText
            onActivated: index => root.section.chooseReasoning(index)
        }
    }
    Text {
        text: root.section.caption
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
