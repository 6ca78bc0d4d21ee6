#include "MicRestartPolicy.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace audiotap {

std::ostream& operator<<(std::ostream& os, const MicRestartAction& action) {
    if (action.kind == MicRestartAction::Kind::skip) return os << "skip";
    return os << "restart(" << action.deviceUID.value_or("default") << ")";
}

std::ostream& operator<<(std::ostream& os, const MicRestartRetryAction& action) {
    if (action.kind == MicRestartRetryAction::Kind::giveUp) return os << "giveUp";
    return os << "retry(" << action.afterSeconds << "s)";
}

namespace MicRestartPolicy {

MicRestartAction decideRestart(bool isRecording, bool isRestarting, const std::optional<std::string>& selectedDeviceUID,
                               bool isSelectedDeviceAvailable) {
    if (!isRecording || isRestarting) return MicRestartAction::skip();
    if (selectedDeviceUID && isSelectedDeviceAvailable) return MicRestartAction::restart(selectedDeviceUID);
    return MicRestartAction::restart(std::nullopt);
}

}  // namespace MicRestartPolicy

namespace MicRestartRetryPolicy {

MicRestartRetryAction decide(int attemptsSoFar) {
    if (attemptsSoFar > maxAttempts - 1) return MicRestartRetryAction::giveUp();
    return MicRestartRetryAction::retry(std::min(0.3 * std::pow(2.0, attemptsSoFar), 2.0));
}

}  // namespace MicRestartRetryPolicy

}  // namespace audiotap
