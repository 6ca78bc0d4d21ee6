#pragma once

// The status item's twelve states and the one rule that picks a state from what the
// application is doing. Pure values: the time is passed in.

#include "Detection/WatchLoopState.h"
#include "Ops/JobState.h"

#include <array>
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string_view>

using MenuBarTime = std::chrono::system_clock::time_point;

enum class MenuBarState {
    off,
    armed,
    recording,
    recordOnly,
    silentMic,
    silentApp,
    saveFailure,
    working,
    attention,
    done,
    error,
    blocked,
};

inline constexpr std::array<MenuBarState, 12> allMenuBarStates {
    MenuBarState::off,        MenuBarState::armed,     MenuBarState::recording, MenuBarState::recordOnly,
    MenuBarState::silentMic,  MenuBarState::silentApp, MenuBarState::saveFailure, MenuBarState::working,
    MenuBarState::attention,  MenuBarState::done,      MenuBarState::error,     MenuBarState::blocked,
};

// The raw value is the case name.
std::string_view toString(MenuBarState state) noexcept;
std::optional<MenuBarState> menuBarStateFromRawValue(std::string_view text) noexcept;
std::ostream& operator<<(std::ostream& os, MenuBarState state);

// The status item's spoken label and its tooltip.
std::string_view accessibilityDescription(MenuBarState state) noexcept;

// How long the done state lasts after the last completion.
inline constexpr std::chrono::milliseconds doneWindow {1500};

struct MenuBarInputs {
    bool watchLoopActive = false;
    WatchLoopPhase watchLoopState = WatchLoopPhase::idle;
    std::optional<JobState> activeJobState {};
    bool queueHeld = false;
    bool pendingSpeakerNaming = false;
    bool recordOnly = false;
    bool micSilent = false;
    bool appSilent = false;
    bool appSaveFailed = false;
    bool micSaveFailed = false;
    bool bothChannelsSilent = false;
    bool permissionProblem = false;
    bool vaultLocked = false;
    // Call detection's last recording failed to start or to finish, and none has worked since.
    bool recordingFailed = false;
    std::optional<MenuBarTime> lastCompletedAt {};
    MenuBarTime now {};

    friend bool operator==(const MenuBarInputs&, const MenuBarInputs&) = default;
};

namespace MenuBarStateRule {
MenuBarState compute(const MenuBarInputs& inputs);
}  // namespace MenuBarStateRule
