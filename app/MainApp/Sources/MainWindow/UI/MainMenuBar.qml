import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.MainWindow

// The application's menus. The Workspace menu switches with Ctrl+Alt and a row's position.
MenuBar {
    id: root
    required property MainWindowModel model
    // "Search Meetings…" of the search palette; null: not offered.
    property var showSearchPalette: null
    // "Move Live Captions" of the captions panel; null: live captions are off.
    property var moveLiveCaptions: null

    Menu {
        title: "&File"
        delegate: ShortcutMenuItem {}
        Action {
            objectName: "menu-settings"
            text: "Settings"
            shortcut: "Ctrl+,"
            onTriggered: root.model.openSettings()
        }
        MenuSeparator {}
        Action {
            objectName: "menu-close"
            text: "Close"
            shortcut: "Ctrl+W"
            onTriggered: root.Window.window.close()
        }
        Action {
            objectName: "menu-quit"
            text: "Quit Tallyhollow"
            shortcut: "Ctrl+Q"
            onTriggered: root.model.quit()
        }
    }
    Menu {
        title: "&Edit"
        delegate: ShortcutMenuItem {}
        Action {
            objectName: "search-meetings-command"
            text: "Search Meetings\u2026"
            shortcut: "Ctrl+K"
            enabled: typeof root.showSearchPalette === "function"
            onTriggered: root.showSearchPalette()
        }
    }
    Menu {
        title: "&Recording"
        delegate: ShortcutMenuItem {}
        Action {
            objectName: "menu-start-stop-call-detection"
            text: root.model.startStopTitle
            shortcut: "Ctrl+S"
            enabled: !root.model.vaultLocked
            onTriggered: root.model.startStopCallDetection()
        }
        Action {
            objectName: "menu-record-app"
            text: "Record App\u2026"
            shortcut: "Ctrl+R"
            enabled: !root.model.vaultLocked
            onTriggered: root.model.recordApp()
        }
        Action {
            objectName: "menu-move-live-captions"
            text: "Move Live Captions"
            enabled: typeof root.moveLiveCaptions === "function"
            onTriggered: root.moveLiveCaptions()
        }
        MenuSeparator {}
        Action {
            objectName: "menu-review-speakers"
            text: "Review Speakers\u2026"
            shortcut: "Ctrl+N"
            onTriggered: root.model.nameSpeakers()
        }
        Action {
            objectName: "menu-add-meeting-from-file"
            text: "Add Meeting from File\u2026"
            shortcut: "Ctrl+P"
            enabled: !root.model.vaultLocked
            onTriggered: root.model.addMeetingFromFile()
        }
    }
    WorkspaceMenuContent {
        objectName: "menu-workspace"
        title: "&Workspace"
        rows: root.model.workspaceRows
        // The main menu owns Ctrl+Alt+1…9 for the whole window.
        installsShortcuts: true
        onSwitchTo: id => root.model.switchWorkspaceFromMenu(id)
    }
    Menu {
        title: "&Help"
        delegate: ShortcutMenuItem {}
        Action {
            objectName: "menu-help"
            text: "Tallyhollow Help"
            onTriggered: root.model.openDocumentation()
        }
        Action {
            objectName: "menu-setup-guide"
            text: "Setup Guide"
            onTriggered: root.model.showSetupGuide()
        }
        Action {
            objectName: "menu-keyboard-shortcuts"
            text: "Keyboard Shortcuts"
            shortcut: "Ctrl+/"
            onTriggered: root.model.showShortcuts()
        }
        Action {
            objectName: "menu-third-party-licenses"
            text: "Third-Party Licenses"
            onTriggered: root.model.showLicenses()
        }
        MenuSeparator {}
        Action {
            objectName: "menu-send-feedback"
            text: "Send Feedback\u2026"
            onTriggered: root.model.sendFeedback()
        }
    }
}
