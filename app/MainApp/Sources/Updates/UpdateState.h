#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// Where the update checker stands. The version is the feed's display text, shown unchanged.
struct UpdateState {
    enum class Kind { idle, checking, available, downloading, ready, held, error };

    Kind kind = Kind::idle;
    std::optional<std::string> version;  // available, ready, held; optional for downloading
    std::optional<double> fraction;      // downloading only; absent while unknown

    static UpdateState idle() { return {}; }
    static UpdateState checking() { return {Kind::checking, {}, {}}; }
    static UpdateState available(std::string v) { return {Kind::available, std::move(v), {}}; }
    static UpdateState downloading(std::optional<std::string> v, std::optional<double> f) { return {Kind::downloading, std::move(v), f}; }
    static UpdateState ready(std::string v) { return {Kind::ready, std::move(v), {}}; }
    static UpdateState held(std::string v) { return {Kind::held, std::move(v), {}}; }
    static UpdateState error() { return {Kind::error, {}, {}}; }

    // An offer or a staged update, with its version.
    bool isPending() const noexcept { return kind == Kind::available || kind == Kind::ready || kind == Kind::held; }
    // The states a check may replace: nothing to lose.
    bool isQuiet() const noexcept { return kind == Kind::idle || kind == Kind::checking || kind == Kind::error; }

    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

std::string_view toString(UpdateState::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, const UpdateState& state);

namespace UpdateVersions {

// "1.4.9" → "1.4.10"; "2.0.0-beta.3" → "2.0.0-beta.4"; when the last piece is no integer, ".1" is added.
std::string nextVersion(std::string_view version);
// The developer switch's states: exact names only; `appVersion` is the running version.
std::optional<UpdateState> forcedState(std::string_view name, std::string_view appVersion);
// The first number of "1.2.3" or "1.2.3-beta.1"; none for anything else.
std::optional<long long> major(std::string_view version);
// Semantic-version order: negative, zero or positive. A text that is not a version orders
// before every version, and two such texts compare as text.
int compare(std::string_view a, std::string_view b);
// {"beta"} for a pre-release build, else nothing beyond the default channel.
bool isPrerelease(std::string_view version);

}  // namespace UpdateVersions
