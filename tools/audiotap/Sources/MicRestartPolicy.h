#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace audiotap {

// Restart the microphone engine, on a device (none = the system default), or skip.
struct MicRestartAction {
    enum class Kind { restart, skip };
    Kind kind = Kind::skip;
    std::optional<std::string> deviceUID;

    static MicRestartAction restart(std::optional<std::string> deviceUID) { return {Kind::restart, std::move(deviceUID)}; }
    static MicRestartAction skip() { return {Kind::skip, std::nullopt}; }
    friend bool operator==(const MicRestartAction&, const MicRestartAction&) = default;
};

struct MicRestartRetryAction {
    enum class Kind { retry, giveUp };
    Kind kind = Kind::giveUp;
    double afterSeconds = 0;

    static MicRestartRetryAction retry(double afterSeconds) { return {Kind::retry, afterSeconds}; }
    static MicRestartRetryAction giveUp() { return {Kind::giveUp, 0}; }
    friend bool operator==(const MicRestartRetryAction&, const MicRestartRetryAction&) = default;
};

std::ostream& operator<<(std::ostream& os, const MicRestartAction& action);
std::ostream& operator<<(std::ostream& os, const MicRestartRetryAction& action);

namespace MicRestartPolicy {
MicRestartAction decideRestart(bool isRecording, bool isRestarting, const std::optional<std::string>& selectedDeviceUID,
                               bool isSelectedDeviceAvailable);
}  // namespace MicRestartPolicy

namespace MicRestartRetryPolicy {
inline constexpr int maxAttempts = 5;
// `attemptsSoFar`: failed restarts already retried. 0.3 s doubling, capped at 2 s; gives up at 5.
MicRestartRetryAction decide(int attemptsSoFar);
}  // namespace MicRestartRetryPolicy

}  // namespace audiotap
