#include "MenuBar/MenuBarState.h"

#include <ostream>

std::string_view toString(MenuBarState state) noexcept
{
    switch (state) {
    case MenuBarState::off: return "off";
    case MenuBarState::armed: return "armed";
    case MenuBarState::recording: return "recording";
    case MenuBarState::recordOnly: return "recordOnly";
    case MenuBarState::silentMic: return "silentMic";
    case MenuBarState::silentApp: return "silentApp";
    case MenuBarState::saveFailure: return "saveFailure";
    case MenuBarState::working: return "working";
    case MenuBarState::attention: return "attention";
    case MenuBarState::done: return "done";
    case MenuBarState::error: return "error";
    case MenuBarState::blocked: return "blocked";
    }
    return "off";
}

std::optional<MenuBarState> menuBarStateFromRawValue(std::string_view text) noexcept
{
    for (const MenuBarState state : allMenuBarStates) {
        if (toString(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, MenuBarState state)
{
    return os << toString(state);
}

std::string_view accessibilityDescription(MenuBarState state) noexcept
{
    switch (state) {
    case MenuBarState::off: return "Tallyhollow, call detection off";
    case MenuBarState::armed: return "Tallyhollow, watching for calls";
    case MenuBarState::recording: return "Tallyhollow, recording";
    case MenuBarState::recordOnly: return "Tallyhollow, recording, processing off";
    case MenuBarState::silentMic: return "Tallyhollow, recording, microphone silent";
    case MenuBarState::silentApp: return "Tallyhollow, recording, app audio silent";
    case MenuBarState::saveFailure: return "Tallyhollow, recording audio is not saving";
    case MenuBarState::working: return "Tallyhollow, processing";
    case MenuBarState::attention: return "Tallyhollow, needs your attention";
    case MenuBarState::done: return "Tallyhollow, summary ready";
    case MenuBarState::error: return "Tallyhollow, a job failed";
    case MenuBarState::blocked: return "Tallyhollow, cannot record";
    }
    return {};
}

namespace MenuBarStateRule {

MenuBarState compute(const MenuBarInputs& in)
{
    if (in.vaultLocked || in.permissionProblem || in.bothChannelsSilent) {
        return MenuBarState::blocked;
    }
    // While a recording runs, only the recording's health shows.
    if (in.watchLoopActive && in.watchLoopState == WatchLoopPhase::recording) {
        if (in.appSaveFailed || in.micSaveFailed) {
            return MenuBarState::saveFailure;
        }
        if (in.micSilent) {
            return MenuBarState::silentMic;
        }
        if (in.appSilent) {
            return MenuBarState::silentApp;
        }
        return in.recordOnly ? MenuBarState::recordOnly : MenuBarState::recording;
    }
    if (in.pendingSpeakerNaming || in.activeJobState == JobState::speakerNamingPending) {
        return MenuBarState::attention;
    }
    if (in.activeJobState == JobState::error || in.watchLoopState == WatchLoopPhase::error || in.recordingFailed) {
        return MenuBarState::error;
    }
    // A completion stamped later than now (clock change) still counts as fresh.
    if (in.lastCompletedAt && in.now - *in.lastCompletedAt < doneWindow) {
        return MenuBarState::done;
    }
    if (!in.activeJobState || in.queueHeld) {
        return in.watchLoopActive ? MenuBarState::armed : MenuBarState::off;
    }
    return MenuBarState::working;
}

}  // namespace MenuBarStateRule
