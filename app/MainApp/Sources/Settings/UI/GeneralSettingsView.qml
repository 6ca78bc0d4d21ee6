import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The General tab: processing depth, the battery rule, launch at login, software update, Home
// tips, the export folder and moving the meetings to another computer.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property GeneralSettingsModel model: scene.general

    SettingsSection {
        objectName: "processingSection"
        title: "Processing"
        SettingsAnchorMark.anchor: "processingDepth"
        SettingsAnchorMark.card: true

        Repeater {
            model: root.model.depthRows
            delegate: ChoiceRow {
                required property var modelData
                required property int index
                objectName: modelData.a11yID
                title: modelData.title
                subtitle: modelData.subtitle
                selected: modelData.selected
                SettingsAnchorMark.anchor: "processingDepth"
                SettingsAnchorMark.applies: index === 0
                onClicked: root.model.chooseDepth(modelData.depth)
            }
        }
        Rectangle {
            objectName: "recordOnlyBanner"
            visible: root.model.recordOnly
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 16
            radius: 6
            color: Theme.quaternaryFill
            RowLayout {
                id: bannerRow
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 8
                SymbolIcon {
                    symbol: "info.circle"
                    color: "#1e6fd9"
                    implicitWidth: 16
                    implicitHeight: 16
                    Layout.alignment: Qt.AlignTop
                }
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    Text {
                        text: "Record-only mode is active."
                        font.pixelSize: Theme.calloutSize
                        font.weight: Font.DemiBold
                        color: Theme.primary
                    }
                    Text {
                        text: root.model.recordOnlyDetail
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    BatteryRuleSection {
        visible: root.scene.hasInternalBattery
        model: root.scene.batteryRule
    }

    SettingsSection {
        title: "Startup"
        visible: root.scene.launchAtLogin !== null
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Launch at login"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
            }
            Switch {
                objectName: "launchAtLoginToggle"
                Accessible.name: "Launch at login"
                checked: root.scene.launchAtLogin ? root.scene.launchAtLogin.shownOn : false
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => root.scene.launchAtLogin ? root.scene.launchAtLogin.shownOn : false)
                    root.scene.launchAtLogin.toggle(wanted)
                }
                Component.onCompleted: if (root.scene.launchAtLogin) root.scene.launchAtLogin.refresh()
            }
        }
        Text {
            visible: text !== ""
            text: root.scene.launchAtLogin ? root.scene.launchAtLogin.hint : ""
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        StatusLine {
            visible: text !== ""
            tone: StatusTone.Failed
            text: root.scene.launchAtLogin ? root.scene.launchAtLogin.failure : ""
            Layout.fillWidth: true
        }
    }

    UpdatesSettingsSection {
        general: root.model
        updates: root.scene.updates
    }

    SettingsSection {
        title: "Home"
        HelpfulToggle {
            title: "Show tips"
            help: "Shows one short tip at the bottom of Home about a feature you haven't used yet: the Ctrl+K search, the Dictionary, speaker names. Each tip disappears for good once you use what it points at, and \"Skip\" retires a single tip without turning the rest off."
            a11yID: "homeTipsToggle"
            isOn: root.model.tipsEnabled
            onToggled: on => root.model.setTipsEnabled(on)
        }
    }

    SettingsSection {
        objectName: "outputFolderSection"
        title: "Export folder"
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Export folder"
                color: Theme.primary
                font.pixelSize: Theme.bodySize
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "exportFolderPath"
                text: root.model.exportFolder
                color: Theme.secondary
                font.pixelSize: Theme.bodySize
                elide: Text.ElideMiddle
                Layout.maximumWidth: 360
            }
        }
        RowLayout {
            Button {
                objectName: "chooseExportFolderButton"
                text: "Choose\u2026"
                onClicked: folderDialog.open()
            }
            Button {
                objectName: "resetExportFolderButton"
                text: "Reset"
                enabled: root.model.canResetExportFolder
                onClicked: root.model.resetExportFolder()
            }
            Item { Layout.fillWidth: true }
        }
        FolderDialog {
            id: folderDialog
            title: "Choose a folder for exported summaries and transcripts"
            onAccepted: root.model.chooseExportFolder(selectedFolder)
        }
    }

    Loader {
        // The transfer-code section of the vault; absent when the window has none.
        Layout.fillWidth: true
        Component.onCompleted: if (root.scene.transfer) setSource("qrc:/qt/qml/Tallyhollow/Settings/TransferSlot.qml", {model: root.scene.transfer})
    }
}
