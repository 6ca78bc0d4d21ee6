#include "App/SceneCatalog.h"

#include <algorithm>

const std::vector<SceneDescriptor>& sceneCatalog()
{
    static const std::vector<SceneDescriptor> scenes = {
        {"", "", SceneKind::menuBarExtra, std::nullopt, false, "MenuBarPanel.qml"},
        {"speaker-naming", "Review Speakers", SceneKind::singleWindow, SceneSize{720, 720}, false, "SpeakerNamingWindow.qml"},
        {"settings", "Settings", SceneKind::singleWindow, std::nullopt, true, "SettingsWindow.qml"},
        {"record-app", "New recording", SceneKind::singleWindow, std::nullopt, true, "RecordAppWindow.qml"},
        {"main", "", SceneKind::singleWindow, SceneSize{1200, 680}, true, "MainWindow.qml"},
        {"meeting-detail", "", SceneKind::windowGroup, SceneSize{680, 720}, true, "MeetingDetailWindow.qml"},
        {"shortcuts", "Keyboard Shortcuts", SceneKind::singleWindow, std::nullopt, true, "ShortcutsWindow.qml"},
        {"third-party-licenses", "Third-Party Licenses", SceneKind::singleWindow, std::nullopt, false,
         "ThirdPartyLicensesWindow.qml"},
        {"workspaces", "Manage Workspaces", SceneKind::singleWindow, std::nullopt, true, "ManageWorkspacesWindow.qml"},
        {"recording-gate", "Before you record", SceneKind::singleWindow, std::nullopt, true, "RecordingGateWindow.qml"},
        {"setup", "Set Up Tallyhollow", SceneKind::singleWindow, std::nullopt, true, "SetupWindow.qml"},
    };
    return scenes;
}

const SceneDescriptor* findScene(std::string_view identifier)
{
    if (identifier.empty()) {
        return nullptr;
    }
    const auto& scenes = sceneCatalog();
    const auto it = std::ranges::find(scenes, identifier, &SceneDescriptor::identifier);
    return it == scenes.end() ? nullptr : &*it;
}
