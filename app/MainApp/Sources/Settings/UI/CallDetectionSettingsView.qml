import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The Call Detection tab: how long a detected call's recording goes on, the acknowledgement
// callout, the participant notice and the apps Call Detection ignores.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property CallDetectionSettingsModel model: scene.callDetection
    readonly property AppSettings settings: scene.settings

    SettingsSection {
        footer: "When Call Detection is on, recording starts when another app uses the microphone. Changes apply the next time you start Call Detection."

        RowLayout {
            Layout.fillWidth: true
            SettingsRowLabel {
                title: "Stop recording after"
                detail: "Once no app has used the microphone for this long"
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                // One box: the typed number (any positive decimal, in the user's locale) and
                // arrows that step whole seconds from 1 to 120.
                SpinBox {
                    id: graceStepper
                    objectName: "gracePeriodStepper"
                    from: 1
                    to: 120
                    stepSize: 1
                    editable: true
                    implicitWidth: 96
                    Accessible.name: "Stop recording after, in seconds"
                    value: Math.round(root.settings.endGrace)
                    onValueModified: root.settings.endGrace = value
                    contentItem: TextInput {
                        id: graceField
                        objectName: "gracePeriodField"
                        horizontalAlignment: TextInput.AlignRight
                        verticalAlignment: TextInput.AlignVCenter
                        color: Theme.primary
                        selectByMouse: true
                        font.pixelSize: Theme.bodySize
                        Accessible.name: "Stop recording after, in seconds"
                        text: root.model.endGraceText()
                        Connections {
                            target: root.settings
                            function onEndGraceChanged() { graceField.text = root.model.endGraceText() }
                        }
                        onEditingFinished: {
                            if (!root.model.commitEndGrace(text))
                                text = root.model.endGraceText()
                        }
                    }
                }
                Text {
                    text: "seconds"
                    color: Theme.secondary
                    font.pixelSize: Theme.bodySize
                }
            }
        }

        ColumnLayout {
            // The review callout: shown only once the text's version is raised above the one agreed to.
            visible: root.model.reviewIsStale
            spacing: 8
            Layout.fillWidth: true
            SectionNotice {
                tone: NoticeTone.Attention
                message: "What automatic recording means has changed. Call Detection stays off until you review and confirm the new description."
                inForm: true
                a11yID: "callDetectionStaleWarning"
                Layout.fillWidth: true
            }
            Button {
                objectName: "callDetectionReviewButton"
                text: "Review\u2026"
                onClicked: callDetectionSheet.open()
            }
        }

        ParticipantNoticeRow {
            noticeText: root.model.participantNotice
        }
    }

    SettingsSection {
        title: "Ignored apps"
        footer: "Apps you ignore after a false start appear here. Add them with Stop & Ignore while recording."

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            ListView {
                id: ignoredList
                objectName: "ignoredAppsList"
                Layout.fillWidth: true
                Layout.preferredHeight: 132
                clip: true
                model: root.model.ignoredApps
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    width: ListView.view.width
                    objectName: "ignoredApp-" + modelData.bundleID
                    highlighted: root.model.selectedBundleID === modelData.bundleID
                    onClicked: root.model.selectedBundleID = modelData.bundleID
                    contentItem: ColumnLayout {
                        spacing: 2
                        Text {
                            text: row.modelData.displayName
                            color: Theme.primary
                            font.pixelSize: Theme.bodySize
                        }
                        Text {
                            visible: row.modelData.showsBundleID
                            text: row.modelData.bundleID
                            color: Theme.secondary
                            font.pixelSize: Theme.captionSize
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separator
            }
            ListFooterBar {
                Layout.fillWidth: true
                remove: FooterAction {
                    name: "Remove"
                    a11yID: "ignoredAppsRemove"
                    isEnabled: root.model.canRemove
                    onTriggered: root.model.removeSelected()
                }
            }
        }
    }

    SettingsSheet {
        id: callDetectionSheet
        sheet: CallDetectionAckSheet {
            onConfirmed: {
                root.model.acknowledge()
                callDetectionSheet.close()
            }
            onCancelled: callDetectionSheet.close()
        }
    }
}
