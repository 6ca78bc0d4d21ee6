#pragma once

#include "Updates/UpdateState.h"

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The compact update banner of the panel footer and the sidebar.
struct UpdatePresentation {
    enum class Tone { accent, muted };

    std::string label;
    std::string tooltip;
    Tone tone = Tone::muted;
    bool isActionable = false;

    // None while idle, checking or after a failed check.
    static std::optional<UpdatePresentation> make(const UpdateState& state);

    friend bool operator==(const UpdatePresentation&, const UpdatePresentation&) = default;
};

std::string_view toString(UpdatePresentation::Tone tone) noexcept;
std::ostream& operator<<(std::ostream& os, UpdatePresentation::Tone tone);

// The status row of Settings' software-update section.
struct UpdateStatus {
    enum class Tone { neutral, success, warning, danger };
    struct Action {
        enum class Kind { update, restart, check, checking, retry, progress };
        Kind kind = Kind::check;
        std::string version;  // update
        bool enabled = true;  // restart
        friend bool operator==(const Action&, const Action&) = default;
    };

    std::string title;
    std::optional<std::string> highlight;
    std::optional<std::string> detail;
    Tone tone = Tone::neutral;
    Action action;

    static UpdateStatus make(const UpdateState& state, std::string_view currentVersion,
                             std::optional<std::chrono::system_clock::time_point> lastChecked, bool automaticChecks,
                             std::chrono::system_clock::time_point now);
    // highlight and detail, those present, joined by " · ".
    std::string caption() const;

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

std::string_view toString(UpdateStatus::Tone tone) noexcept;
std::string_view toString(UpdateStatus::Action::Kind kind) noexcept;

namespace UpdatePercent {
// fraction × 100 rounded half away from zero; none for a missing or non-finite fraction.
std::optional<long> of(std::optional<double> fraction);
}  // namespace UpdatePercent
