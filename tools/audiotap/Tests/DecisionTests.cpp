// Pure decisions of the tap library: rates, restart policies, the device-change coordinator,
// write reports and results, error texts.
#include "AudioTapError.h"
#include "CExceptionCatcher/TryBlock.h"
#include "CaptureReports.h"
#include "HostClock.h"
#include "MicRestartPolicy.h"
#include "OutputDeviceChangeCoordinator.h"
#include "SampleRateQuery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace audiotap {
namespace {

TEST(SampleRateQuery, ChooseRatePrefersTapThenNominalAndRejectsImplausibleRates) {
    struct Case {
        const char* name;
        int64_t tap, nominal, stream, requested;
        ResolvedRate expected;
    };
    const Case cases[] = {
        {"tap rate wins", 48000, 0, 0, 48000, {48000, RateSource::tap, false}},
        {"device at 44.1 kHz", 44100, 0, 0, 48000, {44100, RateSource::tap, true}},
        {"Bluetooth hands-free stream scope", 0, 44100, 16000, 48000, {44100, RateSource::mismatchPreferNominal, true}},
        {"consistent", 0, 48000, 48000, 48000, {48000, RateSource::consistent, false}},
        {"only stream", 0, 0, 24000, 48000, {24000, RateSource::onlyStream, true}},
        {"nothing", 0, 0, 0, 48000, {48000, RateSource::requestedFallback, false}},
        {"implausible nominal", 0, 500000, 0, 48000, {48000, RateSource::onlyNominal, false}},
        {"implausible tap keeps its source", 500000, 44100, 0, 48000, {48000, RateSource::tap, false}},
        {"ceiling is accepted", 384000, 0, 0, 48000, {384000, RateSource::tap, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SampleRateQuery::chooseRate(c.tap, c.nominal, c.stream, c.requested), c.expected);
    }
}

TEST(SampleRateQuery, ValidateAndCrossValidate) {
    using Kind = CrossValidationResult::Kind;
    EXPECT_EQ(SampleRateQuery::validateSampleRate(384000, 48000),
              (ValidatedSampleRate{384000, SampleRateSource::queriedDiffersFromRequested}));
    EXPECT_EQ(SampleRateQuery::validateSampleRate(384001, 48000),
              (ValidatedSampleRate{48000, SampleRateSource::fallbackToRequested}));
    EXPECT_EQ(SampleRateQuery::validateSampleRate(0, 48000),
              (ValidatedSampleRate{48000, SampleRateSource::fallbackToRequested}));
    EXPECT_EQ(SampleRateQuery::validateSampleRate(48000, 48000),
              (ValidatedSampleRate{48000, SampleRateSource::queriedMatchesRequested}));

    EXPECT_EQ(SampleRateQuery::crossValidateRate(48000, 48000).kind, Kind::consistent);
    const auto mismatch = SampleRateQuery::crossValidateRate(48000, 16000);
    EXPECT_EQ(mismatch.kind, Kind::mismatch);
    EXPECT_EQ(mismatch.nominal, 48000);
    EXPECT_EQ(mismatch.stream, 16000);
    EXPECT_EQ(SampleRateQuery::crossValidateRate(44100, 0).kind, Kind::onlyNominal);
    EXPECT_EQ(SampleRateQuery::crossValidateRate(0, 44100).kind, Kind::onlyStream);
    EXPECT_EQ(SampleRateQuery::crossValidateRate(0, 0).kind, Kind::neitherAvailable);
}

TEST(SampleRateQuery, SnapToStandardRateTiesGoToTheLowerRate) {
    const std::pair<int64_t, int64_t> cases[] = {
        {47000, 48000}, {45000, 44100}, {46050, 44100},   // 1950 from both 44100 and 48000
        {19025, 16000},                                    // 3025 from both 16000 and 22050
        {19026, 22050}, {250000, 192000}, {1000000, 192000}, {0, 8000}, {16000, 16000},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(SampleRateQuery::snapToStandardRate(input), expected);
    }
}

TEST(SampleRateQuery, InferRateFromDuration) {
    struct Case {
        int64_t bytes, bytesPerSample, channels;
        double seconds;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {1'920'000, 4, 1, 10.0, 48000},         // 10 s of 48 kHz float mono
        {1'920'000, 4, 1, 1.0, std::nullopt},   // one second is too short to judge
        {1'920'000, 4, 2, 10.0, 24000},
        {280'000, 4, 1, 10.0, std::nullopt},    // exactly 7000 Hz is not plausible
        {280'004, 4, 1, 10.0, 7000},            // 7000.1 rounds to 7000 but is above the bound
        {1'920'000, 0, 1, 10.0, std::nullopt},
        {0, 4, 1, 10.0, std::nullopt},
        {3, 4, 1, 10.0, std::nullopt},
        {16'000'000, 4, 1, 10.0, std::nullopt},  // 400 kHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes over " + std::to_string(c.seconds) + " s");
        EXPECT_EQ(SampleRateQuery::inferRateFromDuration(c.bytes, c.bytesPerSample, c.channels, c.seconds), c.expected);
    }
}

TEST(TapFormatResolver, AcceptsOnlyPositiveRateAndChannels) {
    EXPECT_TRUE(TapFormatResolver::tapFormat({48000, 2}));
    EXPECT_FALSE(TapFormatResolver::tapFormat({0, 1}));
    EXPECT_FALSE(TapFormatResolver::tapFormat({-1, 1}));
    EXPECT_FALSE(TapFormatResolver::tapFormat({16000, 0}));
}

TEST(MicRestartPolicy, DecideRestart) {
    struct Case {
        bool recording, restarting;
        std::optional<std::string> selected;
        bool available;
        MicRestartAction expected;
    };
    const Case cases[] = {
        {false, false, "usb-mic", true, MicRestartAction::skip()},
        {true, true, "usb-mic", true, MicRestartAction::skip()},
        {true, true, std::nullopt, false, MicRestartAction::skip()},
        {true, false, "usb-mic", true, MicRestartAction::restart("usb-mic")},
        {true, false, "usb-mic", false, MicRestartAction::restart(std::nullopt)},
        {true, false, std::nullopt, true, MicRestartAction::restart(std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.expected);
        EXPECT_EQ(MicRestartPolicy::decideRestart(c.recording, c.restarting, c.selected, c.available), c.expected);
    }
}

TEST(MicRestartRetryPolicy, DelaysDoubleFromPointThreeCappedAtTwoThenGiveUp) {
    const std::pair<int, MicRestartRetryAction> cases[] = {
        {-1, MicRestartRetryAction::retry(0.15)}, {0, MicRestartRetryAction::retry(0.3)},
        {1, MicRestartRetryAction::retry(0.6)},   {2, MicRestartRetryAction::retry(1.2)},
        {3, MicRestartRetryAction::retry(2.0)},   {4, MicRestartRetryAction::retry(2.0)},
        {5, MicRestartRetryAction::giveUp()},     {9, MicRestartRetryAction::giveUp()},
    };
    for (const auto& [attempts, expected] : cases) {
        SCOPED_TRACE(attempts);
        const auto action = MicRestartRetryPolicy::decide(attempts);
        EXPECT_EQ(action.kind, expected.kind);
        EXPECT_NEAR(action.afterSeconds, expected.afterSeconds, 1e-12);
    }
}

TEST(OutputDeviceChangeCoordinator, TransitionTable) {
    using C = OutputDeviceChangeCoordinator;
    using S = C::State;
    using E = C::Event;
    using A = C::Action;
    struct Case {
        S from;
        E event;
        S to;
        A action;
    };
    const Case cases[] = {
        {S::idle, E::deviceChanged(), S::restarting, A::stopAndRestart(0.5)},
        {S::idle, E::restartSucceeded(48000), S::idle, A::ignore()},
        {S::idle, E::restartFailed(), S::idle, A::ignore()},
        {S::restarting, E::deviceChanged(), S::restarting, A::ignore()},
        {S::restarting, E::restartSucceeded(48000), S::idle, A::reportRestarted()},
        {S::restarting, E::restartSucceeded(0), S::retryPending, A::stopAndRestart(1.0)},
        {S::restarting, E::restartFailed(), S::retryPending, A::retryRestart(1.0)},
        {S::retryPending, E::deviceChanged(), S::retryPending, A::ignore()},
        {S::retryPending, E::restartSucceeded(44100), S::idle, A::reportRestarted()},
        {S::retryPending, E::restartSucceeded(-1), S::idle, A::giveUp()},
        {S::retryPending, E::restartFailed(), S::idle, A::giveUp()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " + " << c.event);
        C coordinator{.state = c.from, .initialRestartDelay = 0.5, .retryDelay = 1.0};
        EXPECT_EQ(coordinator.handle(c.event), c.action);
        EXPECT_EQ(coordinator.state, c.to);
    }
}

TEST(CaptureWriteReport, FirstFailureIsKeptAndPathLostAloneIsNotTerminal) {
    CaptureWriteReport report;
    EXPECT_FALSE(report.failed());
    report.fail("write", 28, secondsToMachTicks(12.5));
    EXPECT_EQ(report.failureOperation, "write");
    EXPECT_EQ(report.failureCode, 28);
    ASSERT_TRUE(report.firstFailureHostSeconds);
    EXPECT_NEAR(*report.firstFailureHostSeconds, 12.5, 1e-9);
    const CaptureWriteReport afterFirst = report;
    report.fail("fsync", 5);
    EXPECT_EQ(report, afterFirst);

    CaptureWriteReport lost;
    lost.pathLost = true;
    EXPECT_TRUE(lost.failed());
    EXPECT_FALSE(lost.terminalFailure());

    CaptureWriteReport operationOnly;
    operationOnly.fail("start", std::nullopt);
    EXPECT_TRUE(operationOnly.terminalFailure());
}

TEST(CaptureWriteReport, RecordSuccessTracksFirstAndLastBuffer) {
    CaptureWriteReport report;
    report.recordSuccess(0, 1.0);
    EXPECT_EQ(report.successfulBytes, 0u);
    EXPECT_FALSE(report.firstSuccessfulHostSeconds);
    report.recordSuccess(100, 2.0);
    report.recordSuccess(50, 3.0);
    EXPECT_EQ(report.successfulBytes, 150u);
    EXPECT_EQ(report.firstSuccessfulHostSeconds, 2.0);
    EXPECT_EQ(report.lastSuccessfulHostSeconds, 3.0);
}

TEST(AudioCaptureResult, AbsentFlagsFollowTheMicrophoneFileAndDelay) {
    struct Case {
        std::optional<std::filesystem::path> mic;
        double delay;
        bool measured, requested;
    };
    const Case cases[] = {
        {"/rec/x_mic.wav", 0.12, true, true},
        {"/rec/x_mic.wav", 0.0, false, true},
        {std::nullopt, 0.12, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        const AudioCaptureResult result("/rec/app.raw", c.mic, 16000, 1, c.delay, std::nullopt, std::nullopt, {}, {},
                                        std::nullopt, std::nullopt);
        EXPECT_EQ(result.micDelayWasMeasured, c.measured);
        EXPECT_EQ(result.micWasRequested, c.requested);
    }
    const AudioCaptureResult given("/rec/app.raw", std::nullopt, 16000, 1, 0, true, true, {}, {}, std::nullopt, std::nullopt);
    EXPECT_TRUE(given.micDelayWasMeasured);
    EXPECT_TRUE(given.micWasRequested);
}

TEST(AudioTapError, MessagesCodesAndThePermissionStatus) {
    struct Case {
        AudioTapError error;
        std::string message;
        int64_t code;
    };
    const Case cases[] = {
        {AudioTapError::pidTranslation(3), "Failed to translate any of 3 PIDs to audio objects", -1},
        {AudioTapError::noDefaultOutput(), "Cannot get default output device UID", -1},
        {AudioTapError::notCapturing(), "App-audio capture is not running", 0},
        {AudioTapError::noInputDevice(), "No microphone hardware available", 0},
        {AudioTapError::invalidHardwareFormat(0, 1), "Microphone reported an invalid format (0.0 Hz, 1 ch)", 1},
        {AudioTapError::invalidHardwareFormat(44100, 0), "Microphone reported an invalid format (44100.0 Hz, 0 ch)", 1},
        {AudioTapError::tapInstallFailed("Invalid sample format"),
         "Failed to install audio tap: Invalid sample format", 0},
        {AudioTapError::deviceStartFailed(7), "Failed to start audio device (status: 7)", 7},
        {AudioTapError::processTapCreation(-10851),
         "OSStatus -10851 (kAudioUnitErr_InvalidProperty): the tap target may have exited before the tap was created.",
         -10851},
        {AudioTapError::processTapCreation(-50),
         "OSStatus -50 (paramErr): invalid CATapDescription parameter (target process may not be capturable).", -50},
        {AudioTapError::processTapCreation(1234), "OSStatus 1234: unrecognised — see CoreAudio headers.", 1234},
        {AudioTapError::system("open", EEXIST), "open: File exists", EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.userMessage(), c.message);
        EXPECT_EQ(c.error.code, c.code);
    }
    EXPECT_TRUE(AudioTapError::processTapCreation(-12988).isSystemAudioRecordingPermissionDenied());
    EXPECT_TRUE(AudioTapError::processTapCreation(-12988).userMessage().starts_with("OSStatus -12988: likely missing permission."));
    EXPECT_FALSE(AudioTapError::processTapCreation(-50).isSystemAudioRecordingPermissionDenied());
    EXPECT_FALSE(AudioTapError::deviceStartFailed(-12988).isSystemAudioRecordingPermissionDenied());
    EXPECT_TRUE(AudioTapError::notCapturing().isRefusal());
    EXPECT_EQ(clampToInt32(int64_t{1} << 40), INT32_MAX);
    EXPECT_EQ(clampToInt32(-(int64_t{1} << 40)), INT32_MIN);
}

TEST(TryBlock, AnEscapingExceptionBecomesAnErrorInsteadOfEndingTheProcess) {
    EXPECT_FALSE(tryBlock([] {}));
    const auto raised = tryBlock([] { throw std::invalid_argument("format has a sample rate of 0"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->kind, AudioTapError::Kind::guardedException);
    EXPECT_EQ(raised->domain(), "AudioTapLib.NSException");
    EXPECT_EQ(raised->code, 1);
    EXPECT_EQ(raised->userMessage(), "format has a sample rate of 0");
    EXPECT_EQ(raised->exceptionName, "std::invalid_argument");
    const auto unnamed = tryBlock([] { throw 42; });
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->kind, AudioTapError::Kind::guardedException);
}

}  // namespace
}  // namespace audiotap
