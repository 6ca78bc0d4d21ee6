import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The AI Assistants tab: access behind its consent, the server's state, write access, and the
// assistants on this computer the connector can be added to.
SettingsForm {
    id: root
    required property SettingsScene scene
    readonly property AssistantsSettingsModel model: scene.assistants
    readonly property alias consentSheet: consentSheet
    readonly property alias connectSheet: connectSheet
    property bool showingOtherAssistants: false

    // Coming back to the application re-reads the hosts: the user may have changed one meanwhile.
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive && root.model.accessOn)
                root.model.refresh()
        }
    }

    SettingsSection {
        objectName: "assistantAccessSection"
        HelpfulToggle {
            title: "Allow AI assistants to access your meetings"
            help: root.model.texts.toggleHelp
            isOn: root.model.accessOn
            a11yID: "assistantAccessToggle"
            // On asks for consent first; the switch stays off until it is given.
            onToggled: on => on ? consentSheet.open() : root.model.revokeAccess()
        }
        StatusLine {
            objectName: "assistantAccessStatusRow"
            tone: root.model.accessStatus.tone
            symbol: root.model.accessStatus.symbol
            text: root.model.accessStatus.text
            Layout.fillWidth: true
        }
    }

    SettingsSection {
        objectName: "assistantConnectSection"
        visible: root.model.accessOn
        title: "Connect your assistant"
        footer: root.model.hasBridge ? root.model.texts.connectFooter : ""
        onVisibleChanged: if (visible) root.model.refresh()
        Component.onCompleted: if (visible) root.model.refresh()

        Text {
            visible: root.model.hasBridge && root.model.rows.length === 0
            text: "No supported assistant is installed on this computer."
            color: Theme.secondary
            font.pixelSize: Theme.bodySize
        }
        Repeater {
            model: root.model.hasBridge ? root.model.rows : []
            delegate: RowLayout {
                id: row
                required property var modelData
                Layout.fillWidth: true
                spacing: 10
                Item {
                    Accessible.ignored: true
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    // The desktop app's own icon; the generic symbol while it is looked up or
                    // when the app has none.
                    AssistantAppIcon {
                        id: appIcon
                        objectName: "assistantAppIcon-" + row.modelData.family
                        anchors.fill: parent
                        entry: row.modelData.appPath
                        visible: found
                    }
                    SymbolIcon {
                        objectName: "assistantSymbol-" + row.modelData.family
                        anchors.fill: parent
                        visible: !appIcon.found
                        symbol: "terminal"
                        color: Theme.secondary
                    }
                }
                ColumnLayout {
                    spacing: 3
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 4
                        Text {
                            text: row.modelData.name
                            color: Theme.primary
                            font.pixelSize: Theme.bodySize
                        }
                        HelpBadge { helpText: row.modelData.help }
                    }
                    StatusLine {
                        objectName: row.modelData.statusID
                        tone: row.modelData.status.tone
                        symbol: row.modelData.status.symbol
                        text: row.modelData.status.text
                        Layout.minimumHeight: 14
                        Layout.fillWidth: true
                    }
                }
                Button {
                    id: rowButton
                    objectName: row.modelData.buttonID
                    enabled: row.modelData.enabled
                    flat: row.modelData.opensPopover
                    text: row.modelData.buttonTitle
                    Layout.preferredWidth: row.modelData.opensPopover ? implicitWidth : 56 + leftPadding + rightPadding
                    onClicked: root.model.press(row.modelData.family)

                    Popup {
                        id: popover
                        objectName: "assistantRemoveInAppPopover"
                        readonly property bool wanted: root.model.managing === row.modelData.family
                        visible: wanted
                        y: -height - 6
                        x: rowButton.width - width
                        width: 320
                        padding: 12
                        onClosed: root.model.closePopover()
                        contentItem: ColumnLayout {
                            spacing: 12
                            Text {
                                text: root.model.texts.removeInClaude
                                wrapMode: Text.Wrap
                                color: Theme.primary
                                font.pixelSize: Theme.bodySize
                                Layout.fillWidth: true
                            }
                            RowLayout {
                                Layout.alignment: Qt.AlignRight
                                Button {
                                    objectName: "assistantRemoveOwnPartsButton"
                                    visible: row.modelData.canRemoveOwnParts
                                    text: "Remove from Claude Code"
                                    onClicked: root.model.removeOwnParts(row.modelData.family)
                                }
                                Button {
                                    objectName: "assistantOpenAppButton"
                                    text: "Open Claude"
                                    onClicked: root.model.openApp(row.modelData.family)
                                }
                            }
                        }
                    }
                }
            }
        }
        RowDisclosureGroup {
            objectName: "otherAssistantsGroup"
            visible: root.model.hasBridge
            title: "Other assistants"
            expanded: root.showingOtherAssistants
            onExpandedChanged: root.showingOtherAssistants = expanded
            Layout.fillWidth: true
            Column {
                width: parent ? parent.width : 0
                spacing: 6
                Text {
                    width: parent.width
                    text: "Copy this message and paste it to any assistant. It sets everything up itself."
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                    wrapMode: Text.Wrap
                }
                Row {
                    width: parent.width
                    spacing: 8
                    TextEdit {
                        objectName: "assistantAccessSetupMessage"
                        width: parent.width - copyButton.width - 8
                        text: root.model.setupMessage
                        readOnly: true
                        selectByMouse: true
                        wrapMode: Text.Wrap
                        color: Theme.primary
                        font.pixelSize: Theme.captionSize
                    }
                    CopyButton {
                        id: copyButton
                        title: "Copy"
                        text: root.model.setupMessage
                        a11yID: "assistantAccessMessageCopyButton"
                    }
                }
            }
        }
        Text {
            objectName: "assistantBridgeMissing"
            visible: !root.model.hasBridge
            text: root.model.texts.bridgeMissing
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    SettingsSection {
        visible: root.model.accessOn
        title: "Connected assistants can read"
        footer: "Recordings and audio paths stay out of reach."
        Repeater {
            model: root.model.texts.capabilities
            delegate: Text {
                required property string modelData
                text: modelData
                color: Theme.primary
                font.pixelSize: Theme.bodySize
            }
        }
    }

    SettingsSection {
        visible: root.model.accessOn
        HelpfulToggle {
            title: "Let assistants make changes"
            help: "On lets assistants rename meetings and add or update Dictionary terms. Off means they can only read."
            isOn: root.model.writeOn
            a11yID: "assistantWriteToggle"
            onToggled: on => root.model.setWriteAccess(on)
        }
        Repeater {
            model: root.model.writeOn ? root.model.texts.writeCapabilities : []
            delegate: Text {
                required property string modelData
                text: modelData
                color: Theme.primary
                font.pixelSize: Theme.bodySize
            }
        }
    }

    SettingsSheet {
        id: consentSheet
        objectName: "assistantAccessConsentSheet"
        sheet: AcknowledgementSheet {
            texts: root.model.consentTexts
            onConfirmed: {
                root.model.grantAccess()
                consentSheet.close()
            }
            onCancelled: consentSheet.close()
        }
    }

    // Shown while the connection model holds a plan; confirm and cancel both clear it.
    SettingsSheet {
        id: connectSheet
        objectName: "assistantConnectSheet"
        visible: root.model.planShown
        onClosed: if (root.model.planShown) root.model.cancelPlan()
        sheet: Pane {
            padding: 20
            implicitWidth: 460
            focus: true
            Keys.onEscapePressed: root.model.cancelPlan()
            Keys.onReturnPressed: root.model.confirmPlan()
            Keys.onEnterPressed: root.model.confirmPlan()
            ColumnLayout {
                anchors.fill: parent
                spacing: 16
                Label {
                    text: root.model.sheet.title || ""
                    font.bold: true
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Repeater {
                    model: root.model.sheet.blocks || []
                    delegate: ColumnLayout {
                        id: block
                        required property var modelData
                        spacing: 6
                        Layout.fillWidth: true
                        Repeater {
                            model: block.modelData.items
                            delegate: Rectangle {
                                id: entry
                                required property var modelData
                                Layout.fillWidth: true
                                implicitHeight: entry.modelData.isCommand ? command.implicitHeight + 12 : plain.implicitHeight
                                radius: 6
                                color: entry.modelData.isCommand ? Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.12)
                                                                 : "transparent"
                                Label {
                                    id: plain
                                    visible: !entry.modelData.isCommand
                                    width: parent.width
                                    text: entry.modelData.text
                                    wrapMode: Text.Wrap
                                }
                                TextEdit {
                                    id: command
                                    objectName: entry.modelData.isCommand ? "assistantConnectCommand" : ""
                                    visible: entry.modelData.isCommand
                                    x: 8
                                    y: 6
                                    width: parent.width - 16
                                    text: entry.modelData.text
                                    readOnly: true
                                    selectByMouse: true
                                    wrapMode: Text.WrapAnywhere
                                    font.family: "monospace"
                                    font.pixelSize: Theme.captionSize
                                    color: Theme.primary
                                }
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 8
                    Button {
                        objectName: "assistantConnectCancelButton"
                        text: "Cancel"
                        onClicked: root.model.cancelPlan()
                    }
                    Button {
                        objectName: "assistantConnectConfirmButton"
                        text: root.model.sheet.confirmTitle || ""
                        highlighted: true
                        onClicked: root.model.confirmPlan()
                    }
                }
            }
        }
    }
}
