#include "Support/LogCapture.h"

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/LoadFailurePolicy.h"
#include "Vocalbrook/Shared/Download/ProgressReporting.h"
#include "Vocalbrook/Shared/Download/RetryPolicy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace vocalbrook;
using namespace std::chrono_literals;

TEST(DownloadError, SentencesAreBuiltFromThePayload)
{
    struct Case {
        DownloadError error;
        std::string sentence;
    };
    const Case cases[] = {
        {DownloadError::rateLimited(429, "Rate limited while listing files (HTTP 429)"),
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
        {DownloadError::downloadFailed("a/b.bin", 404), "Failed to download a/b.bin: HTTP error 404"},
        {DownloadError::modelNotFound("Encoder.mlmodelc"), "Model file not found: Encoder.mlmodelc"},
        {DownloadError::htmlErrorResponse("sub", "<html>"),
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("x", "empty file"),
         "Downloaded artifact for x is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("x", 120.9),
         "Download of x stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::networkDisabled("download(silero-vad)"), "Vocalbrook offline mode: download(silero-vad) blocked"},
        {DownloadError::modelMissing("silero-vad", {"a.mlmodelc", "b.json"}),
         "Vocalbrook offline mode: required models missing for silero-vad: a.mlmodelc, b.json"},
        {DownloadError::invalidResponseError(), "Received an invalid response from Hugging Face."},
        {DownloadError::fileSystemError("write", "/m/x.partial", ENOSPC),
         "Couldn't write /m/x.partial: No space left on device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.userMessage(), c.sentence) << toString(c.error.kind);
    }
}

TEST(RetryPolicy, TransientErrors)
{
    struct Case {
        DownloadError error;
        bool retryable;
    };
    const Case cases[] = {
        {DownloadError::rateLimited(429, ""), true},
        {DownloadError::stalled("x", 1), true},
        {DownloadError::invalidArtifact("x", "size mismatch"), true},
        {DownloadError::downloadFailed("x", 500), true},
        {DownloadError::downloadFailed("x", 503), true},
        {DownloadError::downloadFailed("x", 599), true},
        {DownloadError::downloadFailed("x", 499), false},
        {DownloadError::downloadFailed("x", 404), false},
        {DownloadError::downloadFailed("x", 600), false},
        {DownloadError::fileSystemError("write", "x", 503), false},  // another domain with code 503
        {DownloadError::transportError(TransportFailure::timedOut, ""), true},
        {DownloadError::transportError(TransportFailure::cannotConnectToHost, ""), true},
        {DownloadError::transportError(TransportFailure::networkConnectionLost, ""), true},
        {DownloadError::transportError(TransportFailure::secureConnectionFailed, ""), true},
        {DownloadError::transportError(TransportFailure::badURL, ""), false},
        {DownloadError::transportError(TransportFailure::tooManyRedirects, ""), false},
        {DownloadError::cancelledError(), false},
        {DownloadError::modelNotFound("x"), false},
        {DownloadError::htmlErrorResponse("x", ""), false},
        {DownloadError::networkDisabled("x"), false},
        {DownloadError::modelMissing("x", {}), false},
        {DownloadError::invalidResponseError(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << c.error;
    }
    EXPECT_TRUE(RetryPolicy::isCancellation(DownloadError::cancelledError()));
    EXPECT_FALSE(RetryPolicy::isCancellation(DownloadError::transportError(TransportFailure::timedOut, "")));
}

TEST(RetryPolicy, WaitDoublesAndServerHintsOnlyLengthenIt)
{
    struct Case {
        int attempt;
        std::optional<double> hint;
        RetryPolicy::Wait wait;
    };
    const Case cases[] = {
        {1, std::nullopt, {1, false}},
        {2, std::nullopt, {2, false}},
        {3, std::nullopt, {4, false}},
        {1, 45.0, {30, true}},  // capped
        {1, 0.5, {1, false}},   // never shortened
        {2, 1.5, {2, false}},
        {1, 1.5, {1.5, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempt);
        EXPECT_EQ(RetryPolicy::waitAfter(c.attempt, 1.0, c.hint), c.wait);
    }
    const auto failure = DownloadError::rateLimited(429, "m");
    EXPECT_EQ(RetryPolicy::retryLogLine(2, "x.bin", failure, {2, false}),
              "Download attempt 2 for x.bin failed: Hugging Face rate limit encountered: m. Retrying in 2.0s.");
    EXPECT_EQ(RetryPolicy::retryLogLine(1, "x.bin", failure, {30, true}),
              "Download attempt 1 for x.bin failed: Hugging Face rate limit encountered: m. Retrying in 30.0s "
              "(server Retry-After).");
}

namespace {

using Attempt = std::function<std::expected<int, RetryPolicy::RetryAfterHint>(int)>;

struct LoopRun {
    std::expected<int, DownloadError> result;
    std::vector<int> attempts;
    std::vector<std::string> warnings;
};

LoopRun runLoop(int maxAttempts, double minBackoff, std::function<std::expected<int, RetryPolicy::RetryAfterHint>(int)> body,
                std::stop_token stop = {})
{
    hubtest::LogCapture logs;
    const AppLogger logger("DownloadUtils");
    LoopRun run;
    const Attempt attempt = [&](int number) {
        run.attempts.push_back(number);
        return body(number);
    };
    run.result = RetryPolicy::withRetry<int>("x.bin", maxAttempts, minBackoff, logger, attempt, stop);
    run.warnings = logs.matching("Download attempt");
    return run;
}

}  // namespace

TEST(RetryPolicy, LoopRetriesTransientFailuresUntilTheLastAttempt)
{
    const auto timeout = DownloadError::transportError(TransportFailure::timedOut, "");
    const auto run = runLoop(4, 0.001, [&](int) { return std::unexpected(RetryPolicy::RetryAfterHint(timeout)); });
    EXPECT_EQ(run.attempts, (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(run.warnings.size(), 3u);  // the last failure is thrown without a wait or a line
    EXPECT_TRUE(run.warnings[2].starts_with("Download attempt 3 for x.bin failed: The request timed out."));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), timeout);

    const auto recovered = runLoop(4, 0.001, [&](int n) -> std::expected<int, RetryPolicy::RetryAfterHint> {
        if (n < 3) return std::unexpected(RetryPolicy::RetryAfterHint(DownloadError::downloadFailed("x", 502)));
        return 7;
    });
    EXPECT_EQ(recovered.result, 7);
    EXPECT_EQ(recovered.warnings.size(), 2u);
}

TEST(RetryPolicy, HintsAreUnwrappedAndPermanentFailuresEndAtOnce)
{
    const auto html = runLoop(4, 0.001, [](int) {
        return std::unexpected(RetryPolicy::RetryAfterHint(DownloadError::htmlErrorResponse("x", "<"), 5.0));
    });
    EXPECT_EQ(html.attempts.size(), 1u);
    EXPECT_TRUE(html.warnings.empty());
    ASSERT_FALSE(html.result);
    EXPECT_EQ(html.result.error().kind, DownloadError::Kind::htmlErrorResponse);

    const auto limited = runLoop(2, 0.001, [](int) {
        return std::unexpected(RetryPolicy::RetryAfterHint(DownloadError::rateLimited(429, "m"), 0.02));
    });
    EXPECT_EQ(limited.attempts.size(), 2u);
    ASSERT_EQ(limited.warnings.size(), 1u);
    EXPECT_NE(limited.warnings[0].find("Retrying in 0.0s (server Retry-After)."), std::string::npos);
    EXPECT_EQ(limited.result.error(), DownloadError::rateLimited(429, "m"));
}

TEST(RetryPolicy, CancellingDuringTheWaitEndsTheLoop)
{
    std::stop_source stop;
    std::jthread canceller([&stop] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto run = runLoop(4, 10.0, [](int) {
        return std::unexpected(RetryPolicy::RetryAfterHint(DownloadError::stalled("x", 1)));
    }, stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(run.attempts.size(), 1u);
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(RetryPolicy::isCancellation(run.result.error()));
}

TEST(ProgressReporting, SequentialBytesFillTheDownloadShare)
{
    std::vector<DownloadProgress> seen;
    const ProgressReporter reporter{[&seen](const DownloadProgress& p) { seen.push_back(p); }, 0.5};
    reporter.liveBytesCallback(0, 200, 0, 2)(100, -1);
    reporter.liveBytesCallback(100, 200, 1, 2)(150, -1);  // capped at the whole
    reporter.liveBytesCallback(0, 0, 0, 2)(100, -1);      // no known total: nothing
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (DownloadProgress{0.25, DownloadPhase::downloading(0, 2)}));
    EXPECT_EQ(seen[1], (DownloadProgress{0.5, DownloadPhase::downloading(1, 2)}));
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 10, 0, 1));
}

TEST(ProgressReporting, ConcurrentFilesNeverMoveTheBarBack)
{
    std::vector<DownloadProgress> seen;
    ConcurrentProgress progress(ProgressReporter{[&seen](const DownloadProgress& p) { seen.push_back(p); }, 1.0}, 200, 2);
    progress.liveBytesCallback(0)(50, 100);
    progress.liveBytesCallback(1)(30, 100);
    EXPECT_EQ(seen.back(), (DownloadProgress{0.4, DownloadPhase::downloading(0, 2)}));
    EXPECT_EQ(progress.completeFile(0, 100), 1);
    EXPECT_EQ(seen.back(), (DownloadProgress{0.65, DownloadPhase::downloading(1, 2)}));
    progress.liveBytesCallback(1)(0, 100);  // a retried file starts again
    EXPECT_EQ(seen.back().fractionCompleted, 0.65);
}

TEST(ProgressReporting, ConcurrentFilesWithoutSizesCountFiles)
{
    std::vector<DownloadProgress> seen;
    ConcurrentProgress unsized(ProgressReporter{[&seen](const DownloadProgress& p) { seen.push_back(p); }, 1.0}, 0, 4);
    unsized.liveBytesCallback(0)(500, -1);
    EXPECT_TRUE(seen.empty());
    unsized.completeFile(0, -1);
    EXPECT_EQ(seen.back(), (DownloadProgress{0.25, DownloadPhase::downloading(1, 4)}));

    ConcurrentProgress empty(ProgressReporter{[&seen](const DownloadProgress& p) { seen.push_back(p); }, 0.5}, 0, 0);
    empty.completeFile(0, 0);
    EXPECT_EQ(seen.back().fractionCompleted, 0.5);
}

// Only a model that fails to load points at the cache; refusals, missing files, a full disk or no
// network must never cost the user a good cache.
TEST(LoadFailurePolicy, OnlyLoadFailuresPurgeTheCache)
{
    struct Case {
        DownloadError error;
        bool offline;
        LoadFailureAction action;
    };
    const Case cases[] = {
        {DownloadError::modelLoadFailed("Encoder.mlmodelc", "bad program"), false, LoadFailureAction::purgeAndRetry},
        {DownloadError::invalidModelLayout(259, "x", "Missing coremldata.bin in model: x"), false,
         LoadFailureAction::purgeAndRetry},
        {DownloadError::modelLoadFailed("Encoder.mlmodelc", "bad program"), true, LoadFailureAction::keepCacheOffline},
        {DownloadError::cancelledError(), false, LoadFailureAction::keepCacheCancelled},
        {DownloadError::transportError(TransportFailure::timedOut, ""), false, LoadFailureAction::keepCacheTransient},
        {DownloadError::transportError(TransportFailure::notConnectedToInternet, ""), false,
         LoadFailureAction::keepCacheTransient},
        {DownloadError::downloadFailed("x", 500), false, LoadFailureAction::keepCacheTransient},
        {DownloadError::downloadFailed("x", 401), false, LoadFailureAction::keepCacheNotCorrupt},
        {DownloadError::downloadFailed("x", 403), false, LoadFailureAction::keepCacheNotCorrupt},
        {DownloadError::downloadFailed("x", 404), false, LoadFailureAction::keepCacheNotCorrupt},
        {DownloadError::fileSystemError("write", "x", ENOSPC), false, LoadFailureAction::keepCacheNotCorrupt},
        {DownloadError::transportError(TransportFailure::other, "no route"), false, LoadFailureAction::keepCacheNotCorrupt},
        {DownloadError::modelNotFound("x"), false, LoadFailureAction::keepCacheNotCorrupt},
        {DownloadError::networkDisabled("x"), false, LoadFailureAction::keepCacheNotCorrupt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadFailurePolicy::decide(c.error, c.offline), c.action) << c.error;
    }
}
