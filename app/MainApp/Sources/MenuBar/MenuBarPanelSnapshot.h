#pragma once

// Everything the panel shows, captured at one moment. The panel never reads live services;
// a view moves past the short done state on its own with at().

#include "Meetings/Database/ProcessingHold.h"
#include "Meetings/Database/Workspace.h"
#include "MenuBar/MenuBarState.h"
#include "Permissions/PermissionHealthCheck.h"
#include "Updates/UpdatePresentation.h"
#include "Vault/MeetingsVaultFailure.h"

#include <QUuid>

#include <optional>
#include <string>
#include <vector>

enum class MenuBarPanelCallDetectionState { on, off, unavailable };
std::string_view toString(MenuBarPanelCallDetectionState state) noexcept;
std::ostream& operator<<(std::ostream& os, MenuBarPanelCallDetectionState state);

struct MenuBarPanelWorkspace {
    WorkspaceID id;
    std::string name;
    std::string initials;
    WorkspaceColor color = WorkspaceColor::graphite;
    friend bool operator==(const MenuBarPanelWorkspace&, const MenuBarPanelWorkspace&) = default;
};

struct MenuBarPanelRecording {
    std::string title;
    std::string appName;
    std::optional<MenuBarTime> startedAt {};
    std::optional<MenuBarPanelWorkspace> workspace {};
    friend bool operator==(const MenuBarPanelRecording&, const MenuBarPanelRecording&) = default;
};

struct MenuBarPanelJob {
    QUuid id {};
    std::string title;
    std::string appName;
    JobState state = JobState::waiting;
    std::optional<MenuBarTime> stageStartedAt {};
    std::optional<std::string> meetingSlug {};
    bool meetingRegistered = false;
    bool transcriptAvailable = false;
    std::optional<int> speakerCount {};
    std::optional<std::string> error {};
    friend bool operator==(const MenuBarPanelJob&, const MenuBarPanelJob&) = default;
};

struct MenuBarPanelSnapshot {
    // What the root state gathers besides the icon's inputs.
    struct Facts {
        MenuBarPanelCallDetectionState callDetection = MenuBarPanelCallDetectionState::off;
        bool isManualRecording = false;
        std::optional<MenuBarPanelRecording> recording {};
        std::optional<MenuBarPanelJob> activeJob {};
        std::optional<MenuBarPanelJob> pendingNamingJob {};
        std::optional<MenuBarPanelJob> latestJob {};
        std::vector<PermissionProblem> permissionProblems {};
        MenuBarPanelWorkspace activeWorkspace {};
        std::optional<ProcessingHold> hold {};
        std::optional<JobState> heldStage {};
        std::optional<MenuBarPanelJob> heldJob {};
        int heldCount = 0;
        std::optional<MeetingsVaultFailure> vaultFailure {};
        std::optional<UpdatePresentation> update {};
        std::optional<std::string> stopAndIgnoreAppName {};
        std::optional<std::string> recordingFailure {};  // call detection's last error, until a recording works
    };

    MenuBarState state = MenuBarState::off;
    MenuBarPanelCallDetectionState callDetection = MenuBarPanelCallDetectionState::off;
    bool isManualRecording = false;
    std::optional<MenuBarPanelRecording> recording {};
    std::optional<MenuBarPanelJob> activeJob {};
    std::optional<MenuBarPanelJob> pendingNamingJob {};
    std::optional<MenuBarPanelJob> latestJob {};
    std::vector<PermissionProblem> permissionProblems {};
    bool bothChannelsSilent = false;
    bool appSaveFailed = false;
    bool micSaveFailed = false;
    MenuBarPanelWorkspace activeWorkspace {};
    MenuBarTime now {};
    std::optional<MenuBarTime> doneExpiration {};
    std::optional<MenuBarState> doneFallbackState {};
    std::optional<ProcessingHold> hold {};
    std::optional<JobState> heldStage {};
    std::optional<MenuBarPanelJob> heldJob {};
    int heldCount = 0;
    std::optional<MeetingsVaultFailure> vaultFailure {};
    std::optional<UpdatePresentation> update {};
    std::optional<std::string> stopAndIgnoreAppName {};
    std::optional<std::string> ignoredAppName {};
    std::optional<std::string> recordingFailure {};

    static MenuBarPanelSnapshot make(const MenuBarInputs& inputs, Facts facts);

    // As of another moment: only `now` and, across the done expiry, `state` change.
    MenuBarPanelSnapshot at(MenuBarTime moment) const;
    MenuBarPanelSnapshot withIgnoredAppName(std::optional<std::string> name) const;

    friend bool operator==(const MenuBarPanelSnapshot&, const MenuBarPanelSnapshot&) = default;
};

// How the views redraw one snapshot without a new one.
struct MenuBarPanelSchedule {
    enum class Kind { doneExpiration, elapsed, staticContent };
    Kind kind = Kind::staticContent;
    std::optional<MenuBarTime> deadline {};  // doneExpiration only

    static MenuBarPanelSchedule of(const MenuBarPanelSnapshot& snapshot);
    friend bool operator==(const MenuBarPanelSchedule&, const MenuBarPanelSchedule&) = default;
};
