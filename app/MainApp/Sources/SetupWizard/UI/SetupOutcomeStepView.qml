import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.SetupWizard

// What you get after a call, then notifications and launch at login.
ColumnLayout {
    id: root
    required property SetupGuideModel guide

    objectName: "setup-outcome-step"
    spacing: 14

    SetupStepHeader {
        Layout.fillWidth: true
        title: "What you get after a call"
        subtitle: "You don't take notes. You read them afterwards."
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12
        SetupInfoRow {
            Layout.fillWidth: true
            symbol: "doc.text"
            emphasized: true
            title: "A summary of the meeting"
            detail: "What was decided, what was agreed, and who has to do what."
        }
        SetupInfoRow {
            Layout.fillWidth: true
            symbol: "text.bubble"
            emphasized: true
            title: "The whole conversation in writing"
            detail: "Who said what, line by line, with your own words already marked as yours."
        }
        SetupInfoRow {
            Layout.fillWidth: true
            symbol: "magnifyingglass"
            emphasized: true
            title: "Everything stays searchable"
            detail: "Find that one thing someone promised three months ago."
        }
    }
    SetupNoteBox {
        RowLayout {
            spacing: 6
            SymbolIcon {
                implicitWidth: 15
                implicitHeight: 15
                symbol: "lock"
                color: Theme.primary
            }
            Label {
                text: "All of it happens on your computer"
                font.weight: Font.Medium
            }
        }
        Label {
            Layout.fillWidth: true
            text: "Your recordings and notes are never uploaded. Nothing is sent anywhere unless you turn that on yourself."
            font.pixelSize: Theme.calloutSize
            color: Theme.secondary
            wrapMode: Text.WordWrap
        }
    }
    Item { Layout.fillHeight: true }
    SetupDivider {}
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10

        SetupAskRow {
            Layout.fillWidth: true
            title: "Get told when your notes are ready"
            text: "Writing up runs after the call, so you don't have to wait around."
            control: root.guide.notificationControl
            settledText: "Allowed"
            askText: "Allow"
            askID: "setup-allow-notifications"
            settingsText: "Open Settings"
            settingsID: "setup-open-notification-settings"
            onAsk: root.guide.allowNotifications()
            onOpenSettings: root.guide.openNotificationSettings()
        }
        SetupAskRow {
            Layout.fillWidth: true
            title: "Launch at login"
            text: "Tallyhollow waits in the status icon from the moment you log in."
            control: root.guide.launchAtLoginControl
            settledText: "On"
            askText: "Turn On"
            askID: "setup-launch-at-login"
            settingsText: "Open Startup Settings"
            settingsID: "setup-open-login-items-settings"
            onAsk: root.guide.turnOnLaunchAtLogin()
            onOpenSettings: root.guide.openLoginItemsSettings()
        }
        Text {
            objectName: "setup-settings-hint"
            visible: root.guide.settingsHint !== ""
            Layout.fillWidth: true
            text: root.guide.settingsHint
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
            wrapMode: Text.WordWrap
        }
    }
}
