#include "Updates/UpdatePresentation.h"

#include "Support/RelativeAge.h"

#include <cmath>
#include <ostream>

namespace UpdatePercent {

std::optional<long> of(std::optional<double> fraction)
{
    // A non-finite fraction can only come from the checker itself: shown as unknown progress.
    if (!fraction || !std::isfinite(*fraction)) {
        return std::nullopt;
    }
    return std::lround(*fraction * 100.0);
}

}  // namespace UpdatePercent

std::optional<UpdatePresentation> UpdatePresentation::make(const UpdateState& state)
{
    const std::string v = state.version.value_or("");
    switch (state.kind) {
    case UpdateState::Kind::available:
        return UpdatePresentation {"Update available", "Download " + v + " now", Tone::accent, true};
    case UpdateState::Kind::downloading: {
        const auto p = UpdatePercent::of(state.fraction);
        return UpdatePresentation {p ? "Downloading " + std::to_string(*p) + "%" : std::string("Downloading"),
                                   "Downloading the new version", Tone::muted, false};
    }
    case UpdateState::Kind::ready:
        return UpdatePresentation {"Restart to Update", "Restart to update to " + v, Tone::accent, true};
    case UpdateState::Kind::held:
        return UpdatePresentation {"Update after recording", "Updates to " + v + " after this recording", Tone::muted, false};
    case UpdateState::Kind::idle:
    case UpdateState::Kind::checking:
    case UpdateState::Kind::error:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string_view toString(UpdatePresentation::Tone tone) noexcept
{
    switch (tone) {
    case UpdatePresentation::Tone::accent: return "accent";
    case UpdatePresentation::Tone::muted: return "muted";
    }
    return "muted";
}

std::ostream& operator<<(std::ostream& os, UpdatePresentation::Tone tone)
{
    return os << toString(tone);
}

UpdateStatus UpdateStatus::make(const UpdateState& state, std::string_view currentVersion,
                                std::optional<std::chrono::system_clock::time_point> lastChecked, bool automaticChecks,
                                std::chrono::system_clock::time_point now)
{
    using Kind = Action::Kind;
    const std::string c(currentVersion);
    const std::string v = state.version.value_or("");
    const auto age = [&] { return relativeDescription(*lastChecked, now); };
    switch (state.kind) {
    case UpdateState::Kind::available:
        return {v + " available", std::nullopt, "You are running " + c, Tone::neutral, {Kind::update, v, true}};
    case UpdateState::Kind::downloading: {
        const auto p = UpdatePercent::of(state.fraction);
        return {state.version ? *state.version : "Version " + c, std::nullopt,
                p ? "Downloading\u2026 " + std::to_string(*p) + "%" : std::string("Downloading\u2026"), Tone::neutral,
                {Kind::progress, {}, true}};
    }
    case UpdateState::Kind::ready:
        return {v + " is ready", std::nullopt, "Installs when you quit Tallyhollow", Tone::neutral, {Kind::restart, {}, true}};
    case UpdateState::Kind::held:
        return {v + " is ready", std::nullopt, "Installs after this recording", Tone::warning, {Kind::restart, {}, false}};
    case UpdateState::Kind::checking:
        return {"Version " + c, std::nullopt, "Checking for updates\u2026", Tone::neutral, {Kind::checking, {}, true}};
    case UpdateState::Kind::error:
        return {"Version " + c, "Couldn't check for updates",
                lastChecked ? std::optional("last checked " + age()) : std::nullopt, Tone::danger, {Kind::retry, {}, true}};
    case UpdateState::Kind::idle:
        break;
    }
    UpdateStatus idle {"Version " + c, std::nullopt, std::nullopt, Tone::neutral, {Kind::check, {}, true}};
    if (automaticChecks) {
        if (lastChecked) {
            idle.highlight = "Up to date";
            idle.detail = "checked " + age();
            idle.tone = Tone::success;
        } else {
            idle.detail = "Not checked yet";
        }
    } else {
        idle.highlight = "Automatic checks are off";
        if (lastChecked) {
            idle.detail = "last checked " + age();
        }
    }
    return idle;
}

std::string UpdateStatus::caption() const
{
    if (highlight && detail) {
        return *highlight + " \u00B7 " + *detail;
    }
    return highlight.value_or(detail.value_or(""));
}

std::string_view toString(UpdateStatus::Tone tone) noexcept
{
    switch (tone) {
    case UpdateStatus::Tone::neutral: return "neutral";
    case UpdateStatus::Tone::success: return "success";
    case UpdateStatus::Tone::warning: return "warning";
    case UpdateStatus::Tone::danger: return "danger";
    }
    return "neutral";
}

std::string_view toString(UpdateStatus::Action::Kind kind) noexcept
{
    switch (kind) {
    case UpdateStatus::Action::Kind::update: return "update";
    case UpdateStatus::Action::Kind::restart: return "restart";
    case UpdateStatus::Action::Kind::check: return "check";
    case UpdateStatus::Action::Kind::checking: return "checking";
    case UpdateStatus::Action::Kind::retry: return "retry";
    case UpdateStatus::Action::Kind::progress: return "progress";
    }
    return "check";
}
