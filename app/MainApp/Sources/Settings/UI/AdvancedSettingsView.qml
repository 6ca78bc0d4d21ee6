import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings
import Tallyhollow.Permissions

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

    SettingsSection {
        objectName: "permissionsSection"
        title: "Permissions"
        SettingsAnchorMark.anchor: "permissions"
        SettingsAnchorMark.card: true
        PermissionRow {
            objectName: "systemAudioPermission"
            Layout.fillWidth: true
            label: "System Audio Recording"
            detail: root.model.systemAudio.detail
            granted: root.model.systemAudio.granted
            warning: root.model.systemAudio.warning
            pending: root.model.systemAudio.pending
            help: root.model.systemAudio.help
            usesHelpBadge: true
            settingsURL: root.model.systemAudio.settingsURL
            openSettingsURL: url => root.model.openSettingsURL(url)
            SettingsAnchorMark.anchor: "permissions"
        }
        PermissionRow {
            objectName: "microphonePermission"
            Layout.fillWidth: true
            label: "Microphone"
            detail: root.model.microphone.detail
            granted: root.model.microphone.granted
            warning: root.model.microphone.warning
            pending: root.model.microphone.pending
            help: root.model.microphone.help
            usesHelpBadge: true
            settingsURL: root.model.microphone.settingsURL
            openSettingsURL: url => root.model.openSettingsURL(url)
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
