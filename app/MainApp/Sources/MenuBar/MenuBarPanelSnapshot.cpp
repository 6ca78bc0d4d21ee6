#include "MenuBar/MenuBarPanelSnapshot.h"

#include <ostream>

std::string_view toString(MenuBarPanelCallDetectionState state) noexcept
{
    switch (state) {
    case MenuBarPanelCallDetectionState::on: return "on";
    case MenuBarPanelCallDetectionState::off: return "off";
    case MenuBarPanelCallDetectionState::unavailable: return "unavailable";
    }
    return "off";
}

std::ostream& operator<<(std::ostream& os, MenuBarPanelCallDetectionState state)
{
    return os << toString(state);
}

MenuBarPanelSnapshot MenuBarPanelSnapshot::make(const MenuBarInputs& inputs, Facts facts)
{
    MenuBarPanelSnapshot s;
    s.state = MenuBarStateRule::compute(inputs);
    s.callDetection = facts.callDetection;
    s.isManualRecording = facts.isManualRecording;
    s.recording = std::move(facts.recording);
    s.activeJob = std::move(facts.activeJob);
    s.pendingNamingJob = std::move(facts.pendingNamingJob);
    s.latestJob = std::move(facts.latestJob);
    s.permissionProblems = std::move(facts.permissionProblems);
    s.bothChannelsSilent = inputs.bothChannelsSilent;
    s.appSaveFailed = inputs.appSaveFailed;
    s.micSaveFailed = inputs.micSaveFailed;
    s.activeWorkspace = std::move(facts.activeWorkspace);
    s.now = inputs.now;
    if (s.state == MenuBarState::done && inputs.lastCompletedAt) {
        // The state that follows done when nothing else changes.
        MenuBarInputs later = inputs;
        later.now = *inputs.lastCompletedAt + doneWindow;
        s.doneExpiration = later.now;
        s.doneFallbackState = MenuBarStateRule::compute(later);
    }
    s.hold = facts.hold;
    s.heldStage = facts.heldStage;
    s.heldJob = std::move(facts.heldJob);
    s.heldCount = facts.heldCount;
    s.vaultFailure = facts.vaultFailure;
    s.update = std::move(facts.update);
    s.stopAndIgnoreAppName = std::move(facts.stopAndIgnoreAppName);
    s.recordingFailure = std::move(facts.recordingFailure);
    return s;
}

MenuBarPanelSnapshot MenuBarPanelSnapshot::at(MenuBarTime moment) const
{
    MenuBarPanelSnapshot copy = *this;
    copy.now = moment;
    if (doneExpiration && doneFallbackState) {
        copy.state = moment >= *doneExpiration ? *doneFallbackState : MenuBarState::done;
    }
    return copy;
}

MenuBarPanelSnapshot MenuBarPanelSnapshot::withIgnoredAppName(std::optional<std::string> name) const
{
    MenuBarPanelSnapshot copy = *this;
    copy.ignoredAppName = std::move(name);
    return copy;
}

MenuBarPanelSchedule MenuBarPanelSchedule::of(const MenuBarPanelSnapshot& snapshot)
{
    switch (snapshot.at(snapshot.now).state) {
    case MenuBarState::done:
        if (snapshot.doneExpiration && snapshot.now < *snapshot.doneExpiration) {
            return {Kind::doneExpiration, snapshot.doneExpiration};
        }
        return {};
    case MenuBarState::recording:
    case MenuBarState::recordOnly:
    case MenuBarState::silentMic:
    case MenuBarState::silentApp:
    case MenuBarState::saveFailure:
    case MenuBarState::working:
        return {Kind::elapsed, std::nullopt};
    case MenuBarState::off:
    case MenuBarState::armed:
    case MenuBarState::attention:
    case MenuBarState::error:
    case MenuBarState::blocked:
        return {};
    }
    return {};
}
