import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The Summary tab: who writes summaries, in which language, and the built-in model.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property SummarySettingsModel model: scene.summary

    // The picker's entries: a heading per titled group, a separator before an untitled one.
    readonly property var providerEntries: {
        const list = []
        for (const group of root.model.providerGroups) {
            if (group.heading !== "")
                list.push({kind: "heading", text: group.heading, raw: ""})
            else
                list.push({kind: "separator", text: "", raw: ""})
            for (const provider of group.providers)
                list.push({kind: "provider", text: provider.label, raw: provider.raw})
        }
        return list
    }

    Component.onCompleted: root.model.appeared()

    ProcessingDepthNotice {
        message: root.model.depthNotice
        a11yID: "protocolDisabledWarning"
        onChange: root.scene.window.openProcessingDepth()
    }

    SettingsSection {
        objectName: "protocolSection"
        RowLayout {
            Layout.fillWidth: true
            SettingsAnchorMark.anchor: "summaryProvider"
            Text {
                text: "Provider"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            ComboBox {
                id: providerPicker
                objectName: "providerPicker"
                Layout.preferredWidth: 240
                model: root.providerEntries
                textRole: "text"
                currentIndex: root.providerEntries.findIndex(e => e.raw === root.model.effectiveProvider)
                displayText: root.model.effectiveProviderLabel
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    width: providerPicker.width
                    enabled: modelData.kind === "provider"
                    height: modelData.kind === "separator" ? 9 : implicitHeight
                    text: modelData.kind === "separator" ? "" : modelData.text
                    font.bold: modelData.kind === "heading"
                    highlighted: providerPicker.highlightedIndex === index
                    background: Rectangle {
                        visible: parent.modelData.kind === "separator" || parent.highlighted
                        color: parent.modelData.kind === "separator" ? "transparent" : Theme.quaternaryFill
                        Rectangle {
                            visible: parent.parent.modelData.kind === "separator"
                            anchors.centerIn: parent
                            width: parent.width - 16
                            height: 1
                            color: Theme.separator
                        }
                    }
                }
                onActivated: index => {
                    const entry = root.providerEntries[index]
                    if (entry.kind === "provider")
                        root.model.chooseProvider(entry.raw)
                }
            }
        }
        SectionNotice {
            visible: root.model.builtInMissing
            tone: NoticeTone.Attention
            message: "No summary model comes with this version."
            detail: "Choose a provider above to have summaries written."
            inForm: true
            a11yID: "builtInMissingNotice"
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Summary language"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            ComboBox {
                objectName: "summaryLanguagePicker"
                Layout.preferredWidth: 240
                model: root.model.languages
                currentIndex: root.model.languageIndex
                onActivated: index => root.model.chooseLanguage(index)
            }
        }
    }

    SettingsSection {
        // The built-in model; the other providers' sections join with their own settings.
        objectName: "builtInSection"
        visible: root.model.effectiveProvider === "local_ollama" && !root.model.builtInMissing
        title: "Built-in"

        SectionNotice {
            visible: root.model.showsLocalModelWarning
            tone: NoticeTone.Attention
            message: "Summary won't run until the model is downloaded."
            inForm: true
            a11yID: "localModelWarning"
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            SettingsAnchorMark.anchor: "summaryModel"
            SettingsRowLabel {
                title: "Model"
                detail: "Higher quality writes better summaries and needs more memory. Both run entirely on your computer."
                Layout.fillWidth: true
            }
            ComboBox {
                objectName: "localModelPicker"
                Accessible.name: "Model"
                model: root.model.models
                textRole: "label"
                implicitContentWidthPolicy: ComboBox.WidestText
                currentIndex: root.model.modelIndex
                displayText: currentIndex < 0 ? "" : currentText
                onActivated: index => root.model.chooseModel(index)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            StatusLine {
                objectName: "localModelStatus"
                visible: root.model.statusKind !== "downloading"
                tone: root.model.statusKind === "ready" ? StatusTone.Ready
                    : root.model.statusKind === "failed" ? StatusTone.Failed : StatusTone.Attention
                text: root.model.statusKind === "downloading" ? "" : root.model.statusText
            }
            ProgressBar {
                visible: root.model.statusKind === "downloading"
                from: 0
                to: 1
                value: root.model.statusProgress
                Layout.fillWidth: true
            }
            Text {
                visible: root.model.statusKind === "downloading"
                text: root.model.statusText
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
            Button {
                objectName: "localModelDownloadButton"
                visible: root.model.statusKind === "failed" || root.model.statusKind === "notDownloaded"
                text: root.model.downloadButtonTitle
                onClicked: downloadConfirm.open()
            }
        }
        Dialog {
            id: downloadConfirm
            objectName: "localModelDownloadConfirm"
            title: root.model.confirmTitle
            modal: true
            anchors.centerIn: Overlay.overlay
            footer: DialogButtonBox {
                Button {
                    text: "Download"
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                Button {
                    text: "Cancel"
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
            onAccepted: root.model.download()
        }
    }

    // The other providers' sections, each made afresh when it shows.
    Loader {
        objectName: "providerSectionLoader"
        Layout.fillWidth: true
        readonly property string provider: root.model.effectiveProvider
        readonly property var factory: root.scene.languageModels
        active: factory !== null && ["openAICompatible", "claudeCLI", "codex"].indexOf(provider) >= 0
        sourceComponent: provider === "openAICompatible" ? openAIComponent
                       : provider === "claudeCLI" ? claudeComponent : codexComponent
    }
    Component {
        id: openAIComponent
        OpenAIProviderSection { section: root.scene.languageModels.openAISection() }
    }
    Component {
        id: claudeComponent
        CommandLineProviderSection { section: root.scene.languageModels.claudeSection() }
    }
    Component {
        id: codexComponent
        CommandLineProviderSection { section: root.scene.languageModels.codexSection() }
    }
}
