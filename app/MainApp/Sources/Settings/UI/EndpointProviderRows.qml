import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// An OpenAI-compatible endpoint's rows: the address, the consent callout, the model (a picker
// once the server has listed its models), the API key and "Fetch Models".
ColumnLayout {
    id: root
    required property EndpointModelsModel rows
    required property RemoteConsentCalloutModel callout
    required property string endpointHelp
    required property string keyHelp
    required property string defaultEndpoint
    readonly property alias calloutView: calloutView

    spacing: 10
    Layout.fillWidth: true

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Endpoint"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.preferredWidth: 64
        }
        TextField {
            objectName: "endpointField"
            Accessible.name: "Endpoint"
            Layout.fillWidth: true
            placeholderText: root.defaultEndpoint
            text: root.rows.endpoint
            onTextEdited: root.rows.setEndpoint(text)
        }
    }
    Text {
        text: root.endpointHelp
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RemoteProcessingReviewCallout {
        id: calloutView
        callout: root.callout
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Model"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.preferredWidth: 64
        }
        TextField {
            objectName: "modelField"
            visible: !root.rows.listed
            Accessible.name: "Model"
            Layout.fillWidth: true
            placeholderText: "Model name"
            text: root.rows.model
            onTextEdited: root.rows.setModel(text)
        }
        ComboBox {
            objectName: "modelPicker"
            visible: root.rows.listed
            Accessible.name: "Model"
            Layout.fillWidth: true
            model: root.rows.options
            currentIndex: root.rows.modelIndex
            onActivated: index => root.rows.setModel(textAt(index))
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "API Key"
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.preferredWidth: 64
            Layout.alignment: Qt.AlignTop
            topPadding: 6
        }
        ApiKeyField {
            model: root.rows.keyField
            placeholderText: "Optional"
            Layout.fillWidth: true
        }
    }
    Text {
        text: root.keyHelp
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Button {
            objectName: "fetchModelsButton"
            enabled: !root.rows.probing
            text: root.rows.fetchTitle
            onClicked: root.rows.fetch()
            contentItem: RowLayout {
                spacing: 6
                BusyIndicator {
                    visible: root.rows.probing
                    running: visible
                    implicitWidth: 14
                    implicitHeight: 14
                }
                Text {
                    text: root.rows.fetchTitle
                    color: Theme.primary
                    font.pixelSize: Theme.bodySize
                }
            }
        }
        StatusLine {
            objectName: "fetchModelsStatus"
            visible: root.rows.hasResult
            tone: root.rows.resultOK ? StatusTone.Ready : StatusTone.Failed
            text: root.rows.resultText
            Layout.fillWidth: true
        }
    }
}
