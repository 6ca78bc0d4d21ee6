#include "Vocalbrook/Shared/Download/RetryPolicy.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace vocalbrook::RetryPolicy {

namespace {

constexpr double kMaximumServerHint = 30;

std::string oneDecimal(double value)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (error != std::errc{}) return "?";
    return std::string(buffer, end);
}

}  // namespace

bool isRetryable(const DownloadError& error) noexcept
{
    using Kind = DownloadError::Kind;
    switch (error.kind) {
    case Kind::rateLimited:
    case Kind::stalled:
    case Kind::invalidArtifact: return true;
    case Kind::downloadFailed: return error.statusCode >= 500 && error.statusCode <= 599;
    case Kind::transport:
        switch (error.transportFailure) {
        case TransportFailure::timedOut:
        case TransportFailure::cannotConnectToHost:
        case TransportFailure::cannotFindHost:
        case TransportFailure::networkConnectionLost:
        case TransportFailure::notConnectedToInternet:
        case TransportFailure::dnsLookupFailed:
        case TransportFailure::secureConnectionFailed:
        case TransportFailure::resourceUnavailable: return true;
        case TransportFailure::badURL:
        case TransportFailure::badServerResponse:
        case TransportFailure::tooManyRedirects:
        case TransportFailure::other: return false;
        }
        return false;
    case Kind::modelNotFound:
    case Kind::htmlErrorResponse:
    case Kind::networkDisabled:
    case Kind::modelMissing:
    case Kind::invalidResponse:
    case Kind::cancelled:
    case Kind::fileSystem:
    case Kind::invalidURL:
    case Kind::invalidModelLayout:
    case Kind::malformedJSON:
    case Kind::unsafePath:
    case Kind::modelLoadFailed: return false;
    }
    return false;
}

bool isCancellation(const DownloadError& error) noexcept
{
    return error.kind == DownloadError::Kind::cancelled;
}

Wait waitAfter(int failedAttempt, double minBackoff, std::optional<double> hint) noexcept
{
    const double exponential = minBackoff * std::pow(2.0, failedAttempt - 1);
    const double hinted = hint ? std::min(*hint, kMaximumServerHint) : 0.0;
    return Wait{std::max(exponential, hinted), hinted > exponential};
}

std::string retryLogLine(int failedAttempt, std::string_view label, const DownloadError& failure, const Wait& wait)
{
    std::string line = "Download attempt " + std::to_string(failedAttempt) + " for " + std::string(label) +
                       " failed: " + failure.userMessage() + ". Retrying in " + oneDecimal(wait.seconds) + "s";
    if (wait.serverHinted) line += " (server Retry-After)";
    line += ".";
    return line;
}

bool sleepFor(double seconds, std::stop_token stopToken)
{
    if (stopToken.stop_requested()) return false;
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
    condition.wait_for(lock, stopToken, duration, [] { return false; });
    return !stopToken.stop_requested();
}

namespace detail {

std::optional<DownloadError> handleFailure(int attempt, int maxAttempts, double minBackoff, std::string_view label,
                                           const AppLogger& logger, RetryAfterHint failure, std::stop_token stopToken)
{
    if (attempt >= maxAttempts || !isRetryable(failure.underlying)) return std::move(failure.underlying);
    const Wait wait = waitAfter(attempt, minBackoff, failure.retryAfter);
    logger.warning(retryLogLine(attempt, label, failure.underlying, wait));
    if (!sleepFor(wait.seconds, stopToken)) return DownloadError::cancelledError();
    return std::nullopt;
}

}  // namespace detail

}  // namespace vocalbrook::RetryPolicy
