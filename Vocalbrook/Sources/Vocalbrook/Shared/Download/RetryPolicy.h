#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalbrook::RetryPolicy {

// How one attempt failed: the error that really happened and, when the server asked for it, the
// seconds to wait. Only travels from an attempt to the retry loop, which unwraps it.
struct RetryAfterHint {
    DownloadError underlying;
    std::optional<double> retryAfter;

    RetryAfterHint(DownloadError error, std::optional<double> hint = std::nullopt)  // NOLINT: implicit on purpose
        : underlying(std::move(error)), retryAfter(hint)
    {
    }
};

// Transient: worth another attempt.
bool isRetryable(const DownloadError& error) noexcept;
// The work was cancelled by its caller.
bool isCancellation(const DownloadError& error) noexcept;

struct Wait {
    double seconds = 0;
    bool serverHinted = false;  // the server's hint exceeded the exponential back-off
    friend bool operator==(const Wait&, const Wait&) = default;
};

// The wait after the failure of `failedAttempt` (1-based): minBackoff × 2^(attempt − 1), or the
// server's hint capped at 30 s when that is longer.
Wait waitAfter(int failedAttempt, double minBackoff, std::optional<double> hint) noexcept;

// "Download attempt 2 for x failed: …. Retrying in 2.0s."
std::string retryLogLine(int failedAttempt, std::string_view label, const DownloadError& failure, const Wait& wait);

// Sleeps unless the token fires first; false when it fired.
bool sleepFor(double seconds, std::stop_token stopToken);

namespace detail {
std::optional<DownloadError> handleFailure(int attempt, int maxAttempts, double minBackoff, std::string_view label,
                                           const AppLogger& logger, RetryAfterHint failure, std::stop_token stopToken);
}

// Runs `operation` with the attempt number (1-based) until it succeeds, fails for good, runs out
// of attempts or is cancelled. Returns the value or the last failure, never the hint wrapper.
template <class T>
std::expected<T, DownloadError> withRetry(std::string_view label, int maxAttempts, double minBackoff,
                                          const AppLogger& logger,
                                          const std::function<std::expected<T, RetryAfterHint>(int attempt)>& operation,
                                          std::stop_token stopToken = {})
{
    for (int attempt = 1;; ++attempt) {
        auto result = operation(attempt);
        if (result) return std::move(*result);
        if (auto final = detail::handleFailure(attempt, maxAttempts, minBackoff, label, logger,
                                               std::move(result.error()), stopToken)) {
            return std::unexpected(std::move(*final));
        }
    }
}

}  // namespace vocalbrook::RetryPolicy
