#pragma once

#include "Support/FormattedTime.h"

// What the panel's main page shows and allows, as a pure function of one snapshot: the status
// card's three lines, tone and action, and which controls may be used.

#include "MenuBar/MenuBarPanelSnapshot.h"

#include <QUuid>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

enum class MenuBarPanelTone { neutral, info, success, warning, alert };
std::string_view toString(MenuBarPanelTone tone) noexcept;
std::ostream& operator<<(std::ostream& os, MenuBarPanelTone tone);

// A place in the Settings window: tab and optional anchor, as the settings route names them.
struct MenuBarSettingsDestination {
    std::string tab;
    std::optional<std::string> anchor {};
    friend bool operator==(const MenuBarSettingsDestination&, const MenuBarSettingsDestination&) = default;
};

// The one thing the status card's button asks the application to do.
struct MenuBarPanelAction {
    enum class Kind { nameSpeakers, openMeeting, viewError, openSystemSettings, openSettings, writeUpNow, unlockMeetings, restartApp };
    Kind kind = Kind::restartApp;
    QUuid jobID {};                                    // nameSpeakers, viewError, writeUpNow
    std::string text {};                               // openMeeting: slug; openSystemSettings: url
    std::optional<MenuBarSettingsDestination> settings {};  // openSettings

    static MenuBarPanelAction nameSpeakers(QUuid job) { return {Kind::nameSpeakers, job, {}, {}}; }
    static MenuBarPanelAction openMeeting(std::string slug) { return {Kind::openMeeting, {}, std::move(slug), {}}; }
    static MenuBarPanelAction viewError(QUuid job) { return {Kind::viewError, job, {}, {}}; }
    static MenuBarPanelAction openSystemSettings(std::string url) { return {Kind::openSystemSettings, {}, std::move(url), {}}; }
    static MenuBarPanelAction openSettings(MenuBarSettingsDestination d) { return {Kind::openSettings, {}, {}, std::move(d)}; }
    static MenuBarPanelAction writeUpNow(QUuid job) { return {Kind::writeUpNow, job, {}, {}}; }
    static MenuBarPanelAction unlockMeetings() { return {Kind::unlockMeetings, {}, {}, {}}; }
    static MenuBarPanelAction restartApp() { return {Kind::restartApp, {}, {}, {}}; }

    // The status card's button title.
    std::string_view buttonTitle() const noexcept;
    friend bool operator==(const MenuBarPanelAction&, const MenuBarPanelAction&) = default;
};
std::string_view toString(MenuBarPanelAction::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, const MenuBarPanelAction& action);

struct MenuBarPanelPermissionTarget {
    enum class Kind { systemSettings, appSettingsAdvanced };
    Kind kind = Kind::appSettingsAdvanced;
    std::string url {};  // systemSettings only
    friend bool operator==(const MenuBarPanelPermissionTarget&, const MenuBarPanelPermissionTarget&) = default;
};

struct MenuBarPanelPresentation {
    MenuBarState state = MenuBarState::off;
    std::string title;
    std::string detail;
    std::string explanation;
    MenuBarPanelTone tone = MenuBarPanelTone::neutral;
    std::optional<MenuBarPanelAction> contextualAction {};
    MenuBarPanelCallDetectionState callDetection = MenuBarPanelCallDetectionState::off;
    bool callDetectionToggleAvailable = false;
    bool recordAppAvailable = false;
    bool stopRecordingAvailable = false;
    std::optional<std::string> meetingTargetIdentifier {};
    std::optional<QUuid> jobTargetIdentifier {};
    std::optional<MenuBarPanelPermissionTarget> permissionTarget {};
    MenuBarPanelWorkspace workspace {};
    std::optional<MenuBarPanelWorkspace> recordingDestination {};
    bool workspaceAvailable = false;
    bool searchAvailable = false;
    std::optional<std::string> stopAndIgnoreAppName {};

    static MenuBarPanelPresentation compute(const MenuBarPanelSnapshot& snapshot);
    friend bool operator==(const MenuBarPanelPresentation&, const MenuBarPanelPresentation&) = default;
};

// The short texts the panel and the queue rows share.
namespace MenuBarTexts {

// "m:ss", minutes unbounded; "0:00" without a start or for a start in the future.
std::string elapsedString(std::optional<MenuBarTime> start, MenuBarTime now);
// Whole seconds: "45s" below a minute, else "m:ss" with minutes unbounded.
using ::formattedTime;
std::string_view stageLabel(JobState state) noexcept;

}  // namespace MenuBarTexts
