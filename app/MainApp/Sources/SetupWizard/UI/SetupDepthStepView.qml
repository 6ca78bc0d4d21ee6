import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.SetupWizard

// How far each meeting is processed, with the summary model's download.
ColumnLayout {
    id: root
    required property SetupGuideModel guide

    objectName: "setup-depth-step"
    spacing: 12

    SetupStepHeader {
        Layout.fillWidth: true
        title: "How much should it do for you?"
        subtitle: "You can change your mind later in Settings."
    }
    SetupOutlinedBox {
        Repeater {
            model: root.guide.depthRows
            delegate: AbstractButton {
                id: row
                required property var modelData
                Layout.fillWidth: true
                objectName: "setup-depth-" + modelData.depth
                Accessible.name: modelData.title
                Accessible.role: Accessible.RadioButton
                Accessible.checked: modelData.selected
                Accessible.checkable: true
                focusPolicy: Qt.StrongFocus
                padding: 8
                checkable: false
                onClicked: root.guide.chooseDepth(modelData.depth)
                background: Rectangle {
                    radius: 6
                    color: "transparent"
                    border.width: row.visualFocus ? 2 : 0
                    border.color: row.palette.highlight
                }
                contentItem: RowLayout {
                    spacing: 10
                    SymbolIcon {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 18
                        implicitHeight: 18
                        symbol: row.modelData.selected ? "inset.filled.circle" : "circle"
                        color: row.modelData.selected ? row.palette.highlight : Theme.secondary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label { text: row.modelData.title }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.detail
                            font.pixelSize: Theme.calloutSize
                            color: Theme.secondary
                            wrapMode: Text.WordWrap
                        }
                    }
                }
            }
        }
    }
    RowLayout {
        objectName: "setup-summary-row"
        Layout.fillWidth: true
        visible: root.guide.summaryShown
        spacing: 12
        SymbolIcon {
            implicitWidth: 20
            implicitHeight: 18
            symbol: "arrow.down.circle"
            color: Theme.secondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label { text: "Getting the summary writer ready" }
            Label {
                Layout.fillWidth: true
                text: "An AI inside the app, nothing to install. One " + root.guide.summarySizeText
                      + " download that keeps going in the background."
                font.pixelSize: Theme.calloutSize
                color: Theme.secondary
                wrapMode: Text.WordWrap
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: root.guide.summaryState === SetupGuideModel.Downloading
                spacing: 3
                ProgressBar {
                    objectName: "setup-summary-progress"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: root.guide.summaryFraction
                }
                Label {
                    objectName: "setup-summary-progress-text"
                    text: root.guide.summaryProgressText
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
            }
            Label {
                objectName: "setup-summary-failure"
                Layout.fillWidth: true
                visible: root.guide.summaryState === SetupGuideModel.Failed
                text: root.guide.summaryMessage
                font.pixelSize: Theme.captionSize
                color: Theme.orange
                wrapMode: Text.WordWrap
            }
        }
        Button {
            objectName: "setup-summary-download"
            visible: root.guide.summaryState === SetupGuideModel.Missing
                     || root.guide.summaryState === SetupGuideModel.Failed
            text: root.guide.summaryState === SetupGuideModel.Failed ? "Try Again" : "Get It Ready"
            onClicked: root.guide.downloadSummaryModel()
        }
        SymbolIcon {
            visible: root.guide.summaryState === SetupGuideModel.Downloaded
            implicitWidth: 18
            implicitHeight: 18
            symbol: "checkmark.circle"
            color: Theme.green
        }
    }
    RowLayout {
        objectName: "setup-summary-provider-row"
        Layout.fillWidth: true
        visible: root.guide.summaryNeedsProvider
        spacing: 12
        SymbolIcon {
            implicitWidth: 20
            implicitHeight: 18
            symbol: "sparkles"
            color: Theme.secondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label { text: "Summaries need a provider" }
            Label {
                Layout.fillWidth: true
                text: "No summary model comes with this version. Choose who writes summaries: an assistant installed on this computer or an OpenAI-compatible server."
                font.pixelSize: Theme.calloutSize
                color: Theme.secondary
                wrapMode: Text.WordWrap
            }
        }
        Button {
            objectName: "setup-summary-provider"
            text: "Choose Provider\u2026"
            onClicked: root.guide.chooseSummaryProvider()
        }
    }
    Item { Layout.fillHeight: true }
    Label {
        Layout.fillWidth: true
        text: "Next: your first meeting. Done opens Tallyhollow, recording starts from the status icon, and Home shows the few things left."
        font.pixelSize: Theme.calloutSize
        color: Theme.secondary
        wrapMode: Text.WordWrap
    }
}
