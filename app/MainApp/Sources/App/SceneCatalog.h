#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SceneKind { menuBarExtra, singleWindow, windowGroup };

struct SceneSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const SceneSize&, const SceneSize&) = default;
};

// One scene of the application: the menu-bar item or a window that exists only while open.
struct SceneDescriptor {
    std::string identifier;  // empty for the menu-bar item
    std::string title;       // empty where the content sets the title
    SceneKind kind = SceneKind::singleWindow;
    std::optional<SceneSize> defaultSize;
    bool sizedByContent = false;
    std::string qmlFile;  // root view inside the App QML module

    friend bool operator==(const SceneDescriptor&, const SceneDescriptor&) = default;
};

// The scenes in declaration order.
const std::vector<SceneDescriptor>& sceneCatalog();
const SceneDescriptor* findScene(std::string_view identifier);

namespace SceneID {
inline constexpr std::string_view speakerNaming = "speaker-naming";
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view recordApp = "record-app";
inline constexpr std::string_view main = "main";
inline constexpr std::string_view meetingDetail = "meeting-detail";
inline constexpr std::string_view shortcuts = "shortcuts";
inline constexpr std::string_view thirdPartyLicenses = "third-party-licenses";
inline constexpr std::string_view workspaces = "workspaces";
inline constexpr std::string_view recordingGate = "recording-gate";
inline constexpr std::string_view setup = "setup";
}  // namespace SceneID
