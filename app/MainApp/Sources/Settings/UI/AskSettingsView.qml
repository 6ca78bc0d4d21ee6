import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The Ask tab: where answers and the search index come from, and how far the index has got.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property AskSettingsModel model: scene.ask
    readonly property alias downloadConfirm: downloadConfirm

    Component.onCompleted: root.model.appeared()

    component ModelStateRows: ColumnLayout {
        id: stateRows
        required property var rows
        property bool offersDownload: false
        spacing: 6
        Layout.fillWidth: true
        ProgressBar {
            visible: stateRows.rows.kind === "downloading"
            from: 0
            to: 1
            value: stateRows.rows.fraction
            Layout.fillWidth: true
        }
        StatusLine {
            visible: stateRows.rows.kind !== "downloading"
            tone: stateRows.rows.tone
            symbol: stateRows.rows.symbol
            text: stateRows.rows.text
            Layout.fillWidth: true
        }
        Text {
            visible: stateRows.rows.caption !== ""
            text: stateRows.rows.caption
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        Button {
            objectName: "askEmbeddingDownloadButton"
            visible: stateRows.offersDownload && stateRows.rows.downloadTitle !== ""
            text: stateRows.rows.downloadTitle
            onClicked: downloadConfirm.open()
        }
    }

    SettingsSection {
        objectName: "askAnswersSection"
        title: "Answers"
        RowLayout {
            Layout.fillWidth: true
            SettingsAnchorMark.anchor: "askChatProvider"
            Text {
                text: "Provider"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            ComboBox {
                objectName: "askChatProviderPicker"
                Accessible.name: "Provider"
                Layout.preferredWidth: 240
                model: root.model.providers
                currentIndex: root.model.chatProviderIndex
                onActivated: index => root.model.chooseChatProvider(index)
            }
        }
        EndpointProviderRows {
            visible: root.model.chatExternal
            rows: root.model.chatEndpoint
            callout: root.model.chatCallout
            defaultEndpoint: "http://127.0.0.1:11434/v1"
            endpointHelp: "A base URL ending in /v1. The full route is derived from it."
            keyHelp: "Leave empty if the server needs no authentication."
        }
        RowLayout {
            visible: !root.model.chatExternal
            Layout.fillWidth: true
            Text {
                text: "Model"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            ComboBox {
                objectName: "askChatModelPicker"
                Accessible.name: "Model"
                Layout.preferredWidth: 240
                model: root.model.chatModels
                textRole: "label"
                currentIndex: root.model.chatModelIndex
                displayText: currentIndex < 0 ? "" : currentText
                onActivated: index => root.model.chooseChatModel(index)
            }
        }
        ModelStateRows {
            visible: !root.model.chatExternal
            rows: root.model.chatRows
        }
    }

    SettingsSection {
        objectName: "askIndexSection"
        title: "Search index"
        Text {
            text: "Ask searches by meaning, so each transcript is read once and indexed."
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SectionNotice {
            visible: root.model.modelChangeWarning !== ""
            tone: NoticeTone.Attention
            message: root.model.modelChangeWarning
            inForm: true
            a11yID: "askModelChangeWarning"
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Provider"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            ComboBox {
                objectName: "askEmbeddingProviderPicker"
                Accessible.name: "Provider"
                Layout.preferredWidth: 240
                model: root.model.providers
                currentIndex: root.model.embeddingProviderIndex
                onActivated: index => root.model.chooseEmbeddingProvider(index)
            }
        }
        EndpointProviderRows {
            visible: root.model.embeddingExternal
            rows: root.model.embeddingEndpoint
            callout: root.model.embeddingCallout
            defaultEndpoint: "http://127.0.0.1:11434/v1"
            endpointHelp: "A base URL ending in /v1. The full route is derived from it."
            keyHelp: "Leave empty if the server needs no authentication."
        }
        ModelStateRows {
            visible: !root.model.embeddingExternal
            rows: root.model.embeddingRows
            offersDownload: true
        }
    }

    SettingsSection {
        objectName: "askStatusSection"
        title: "Status"
        SettingsAnchorMark.anchor: "askStatus"
        SettingsAnchorMark.card: true
        RowLayout {
            Layout.fillWidth: true
            SettingsAnchorMark.anchor: "askStatus"
            Text {
                objectName: "askIndexStatus"
                text: root.model.indexStatus
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
                Layout.fillWidth: true
            }
            Button {
                objectName: "askReindexButton"
                text: "Index Now"
                enabled: root.model.indexEnabled
                onClicked: root.model.indexNow()
            }
        }
        ProgressBar {
            objectName: "askIndexProgress"
            visible: root.model.progressShown
            from: 0
            to: root.model.progressTotal
            value: root.model.progressValue
            Layout.fillWidth: true
        }
    }

    Dialog {
        id: downloadConfirm
        objectName: "askEmbeddingDownloadConfirm"
        title: root.model.downloadConfirmTitle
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
