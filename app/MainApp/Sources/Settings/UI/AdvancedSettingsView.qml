import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The Advanced tab: whether both capture sources may record, processing and recognition
// statistics, and the diagnostics export.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property AdvancedSettingsModel model: scene.advanced

    Component.onCompleted: root.model.refreshMicrophone()
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                root.model.refreshMicrophone()
        }
    }

    component PermissionLine: RowLayout {
        // Stands where the shared permission row goes once it is part of the build.
        id: line
        required property string label
        required property var row
        Layout.fillWidth: true
        spacing: 8
        SymbolIcon {
            implicitWidth: 16
            implicitHeight: 16
            symbol: line.row.granted ? "checkmark.circle.fill"
                  : line.row.pending ? "questionmark.folder"
                  : line.row.warning ? "exclamationmark.triangle.fill" : "xmark.circle.fill"
            color: line.row.granted ? Theme.green : line.row.pending ? Theme.secondary
                 : line.row.warning ? Theme.orange : Theme.red
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: line.label
                color: Theme.primary
                font.pixelSize: Theme.bodySize
            }
            Text {
                text: line.row.detail
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
        }
        HelpBadge {
            helpText: line.row.help
        }
    }

    SettingsSection {
        objectName: "permissionsSection"
        title: "Permissions"
        SettingsAnchorMark.anchor: "permissions"
        SettingsAnchorMark.card: true
        PermissionLine {
            objectName: "systemAudioPermission"
            label: "System Audio Recording"
            row: root.model.systemAudio
            SettingsAnchorMark.anchor: "permissions"
        }
        PermissionLine {
            objectName: "microphonePermission"
            label: "Microphone"
            row: root.model.microphone
        }
    }

    Loader {
        Layout.fillWidth: true
        active: root.scene.processingStats !== null
        sourceComponent: ProcessingStatsView {
            model: root.scene.processingStats
        }
    }

    Loader {
        // The recognition statistics of the active workspace, in a section without header.
        id: recognitionStats
        Layout.fillWidth: true
        function load() {
            if (root.scene.recognitionStats)
                setSource("qrc:/qt/qml/Tallyhollow/Settings/RecognitionStatsSlot.qml", {stats: root.scene.recognitionStats})
            else
                source = ""
        }
        Component.onCompleted: load()
        Connections {
            target: root.scene
            function onRecognitionStatsChanged() { recognitionStats.load() }
        }
    }

    SettingsSection {
        title: "Diagnostics"
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: "Diagnostic log"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            BusyIndicator {
                visible: root.model.isExporting
                running: visible
                implicitWidth: 18
                implicitHeight: 18
            }
            Button {
                objectName: "exportDiagnosticsButton"
                text: "Export"
                enabled: root.model.canExport && !root.model.isExporting
                onClicked: root.model.exportDiagnostics()
            }
        }
        StatusLine {
            visible: root.model.exportError !== ""
            tone: StatusTone.Failed
            text: root.model.exportError
            Layout.fillWidth: true
        }
    }
}
