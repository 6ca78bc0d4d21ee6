#include "Detection/CallDetectionReducer.h"
#include "Detection/CallDetectionTexts.h"

#include <gtest/gtest.h>

namespace {

using In = CallDetectionInput;
using Cmd = CallDetectionCommand;
using Phase = CallDetectionPhase;

const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

CallCandidate candidate(const std::string& bundle, int32_t pid = 100)
{
    return {.bundleIdentifier = bundle, .appName = bundle + " app", .captureTarget = {pid, {}}, .canBeIgnored = true,
            .detectedAt = t0};
}

DetectedMeeting meeting(const std::string& bundle, int32_t pid = 100)
{
    return {.candidate = candidate(bundle, pid), .title = "Call", .detectedAt = t0 + std::chrono::seconds(2)};
}

// Inputs that bring a fresh reducer to a phase.
std::vector<In> toPendingStart(const std::string& b) { return {In::inputBecameActive(candidate(b))}; }
std::vector<In> toRecording(const std::string& b) { return {In::inputBecameActive(candidate(b)), In::startDebounceElapsed(meeting(b))}; }
std::vector<In> toPendingEnd(const std::string& b)
{
    auto inputs = toRecording(b);
    inputs.push_back(In::inputBecameInactive(b));
    return inputs;
}

TEST(CallDetectionReducer, DecidesEachInputByPhase)
{
    const auto m = meeting("zoom");
    struct Case {
        const char* name;
        std::vector<In> before;
        In input;
        std::vector<Cmd> commands;
        Phase phase;
        std::set<std::string> suppressed;
    };
    const Case cases[] = {
        {"idle: input starts a debounce", {}, In::inputBecameActive(candidate("zoom")),
         {Cmd::scheduleStartDebounce(candidate("zoom"))}, Phase::pendingStart(candidate("zoom")), {}},
        {"idle: a stop does nothing", {}, In::of(In::Kind::userStoppedRecording), {}, Phase::idle(), {}},
        {"idle: session stop does nothing", {}, In::of(In::Kind::sessionStopped), {}, Phase::idle(), {}},
        {"pending: the debounce begins the recording", toPendingStart("zoom"), In::startDebounceElapsed(m),
         {Cmd::beginRecording(m)}, Phase::recording(m), {}},
        {"pending: a debounce of another app is stale", toPendingStart("zoom"), In::startDebounceElapsed(meeting("teams")),
         {}, Phase::pendingStart(candidate("zoom")), {}},
        {"pending: a second app leaves no trace", toPendingStart("zoom"), In::inputBecameActive(candidate("teams")), {},
         Phase::pendingStart(candidate("zoom")), {}},
        {"pending: input stopping cancels", toPendingStart("zoom"), In::inputBecameInactive("zoom"),
         {Cmd::cancelStartDebounce()}, Phase::idle(), {}},
        {"pending: a restart's inactivity cancels too", toPendingStart("zoom"),
         In::inputBecameInactiveDuringServiceRestart("zoom"), {Cmd::cancelStartDebounce()}, Phase::idle(), {}},
        {"pending: session stop cancels", toPendingStart("zoom"), In::of(In::Kind::sessionStopped),
         {Cmd::cancelStartDebounce()}, Phase::idle(), {}},
        {"pending: a user stop does nothing", toPendingStart("zoom"), In::of(In::Kind::userIgnoredRecording), {},
         Phase::pendingStart(candidate("zoom")), {}},
        {"recording: input stopping starts the grace", toRecording("zoom"), In::inputBecameInactive("zoom"),
         {Cmd::scheduleEndGrace(m)}, Phase::pendingEnd(m), {}},
        {"recording: a restart neither ends nor starts the grace", toRecording("zoom"),
         In::inputBecameInactiveDuringServiceRestart("zoom"), {}, Phase::recording(m), {}},
        {"recording: the restart itself changes nothing", toRecording("zoom"), In::of(In::Kind::serviceRestarted), {},
         Phase::recording(m), {}},
        {"recording: maximum length keeps and suppresses", toRecording("zoom"), In::of(In::Kind::maxDurationElapsed),
         {Cmd::finishRecording(m)}, Phase::idle(), {"zoom"}},
        {"recording: session stop keeps without suppressing", toRecording("zoom"), In::of(In::Kind::sessionStopped),
         {Cmd::finishRecording(m)}, Phase::idle(), {}},
        {"recording: user stop keeps and suppresses", toRecording("zoom"), In::of(In::Kind::userStoppedRecording),
         {Cmd::finishRecording(m)}, Phase::idle(), {"zoom"}},
        {"recording: ignore discards and suppresses", toRecording("zoom"), In::of(In::Kind::userIgnoredRecording),
         {Cmd::discardRecording(m)}, Phase::idle(), {"zoom"}},
        {"recording: a stray grace expiry is nothing", toRecording("zoom"), In::endGraceElapsed("zoom"), {},
         Phase::recording(m), {}},
        {"pending end: the same app resumes the same meeting", toPendingEnd("zoom"),
         In::inputBecameActive(candidate("zoom", 999)), {Cmd::cancelEndGrace()}, Phase::recording(m), {}},
        {"pending end: another app is ignored", toPendingEnd("zoom"), In::inputBecameActive(candidate("teams")), {},
         Phase::pendingEnd(m), {}},
        {"pending end: the grace ends it", toPendingEnd("zoom"), In::endGraceElapsed("zoom"), {Cmd::finishRecording(m)},
         Phase::idle(), {}},
        {"pending end: another app's grace is nothing", toPendingEnd("zoom"), In::endGraceElapsed("teams"), {},
         Phase::pendingEnd(m), {}},
        {"pending end: maximum length does not cancel the grace", toPendingEnd("zoom"),
         In::of(In::Kind::maxDurationElapsed), {Cmd::finishRecording(m)}, Phase::idle(), {"zoom"}},
        {"pending end: session stop cancels the grace first", toPendingEnd("zoom"), In::of(In::Kind::sessionStopped),
         {Cmd::cancelEndGrace(), Cmd::finishRecording(m)}, Phase::idle(), {}},
        {"pending end: user stop cancels the grace first", toPendingEnd("zoom"), In::of(In::Kind::userStoppedRecording),
         {Cmd::cancelEndGrace(), Cmd::finishRecording(m)}, Phase::idle(), {"zoom"}},
        {"pending end: ignore cancels the grace first", toPendingEnd("zoom"), In::of(In::Kind::userIgnoredRecording),
         {Cmd::cancelEndGrace(), Cmd::discardRecording(m)}, Phase::idle(), {"zoom"}},
        {"pending end: a restart withdraws the grace", toPendingEnd("zoom"), In::of(In::Kind::serviceRestarted),
         {Cmd::cancelEndGrace()}, Phase::recording(m), {}},
        {"idle: a restart starts nothing", {}, In::of(In::Kind::serviceRestarted), {}, Phase::idle(), {}},
        {"pending: a restart keeps the debounce", toPendingStart("zoom"), In::of(In::Kind::serviceRestarted), {},
         Phase::pendingStart(candidate("zoom")), {}},
        {"pending end: a stale debounce is nothing", toPendingEnd("zoom"), In::startDebounceElapsed(m), {},
         Phase::pendingEnd(m), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallDetectionReducer reducer;
        for (const auto& input : c.before) (void)reducer.reduce(input);
        EXPECT_EQ(reducer.reduce(c.input), c.commands);
        EXPECT_EQ(reducer.phase(), c.phase);
        EXPECT_EQ(reducer.suppressedBundleIdentifiers(), c.suppressed);
    }
}

TEST(CallDetectionReducer, SuppressionLastsUntilTheInputStopsOnce)
{
    CallDetectionReducer reducer;
    for (const auto& input : toRecording("zoom")) (void)reducer.reduce(input);
    (void)reducer.reduce(In::of(In::Kind::userStoppedRecording));

    EXPECT_TRUE(reducer.reduce(In::inputBecameActive(candidate("zoom"))).empty()) << "still suppressed";
    EXPECT_TRUE(reducer.reduce(In::inputBecameInactiveDuringServiceRestart("zoom")).empty());
    EXPECT_TRUE(reducer.reduce(In::inputBecameActive(candidate("zoom"))).empty()) << "a restart lifts nothing";
    EXPECT_TRUE(reducer.reduce(In::of(In::Kind::sessionStopped)).empty());
    EXPECT_EQ(reducer.suppressedBundleIdentifiers(), std::set<std::string>{"zoom"}) << "session stop keeps the set";

    // An inactivity of an app that is neither pending nor recorded still lifts its suppression.
    EXPECT_TRUE(reducer.reduce(In::inputBecameInactive("zoom")).empty());
    EXPECT_EQ(reducer.reduce(In::inputBecameActive(candidate("zoom"))), std::vector<Cmd>{Cmd::scheduleStartDebounce(candidate("zoom"))});
}

TEST(CallCaptureTarget, PrimaryFirstAndNoRepeats)
{
    struct Case {
        int32_t primary;
        std::vector<int32_t> others;
        std::vector<int32_t> stored;
    };
    const Case cases[] = {{5, {7, 5, 7, 9}, {5, 7, 9}}, {5, {}, {5}}, {5, {9, 8, 9}, {5, 9, 8}}};
    for (const auto& c : cases) {
        const CallCaptureTarget target(c.primary, c.others);
        EXPECT_EQ(target.primaryPID, c.primary);
        EXPECT_EQ(target.audioProcessPIDs, c.stored);
    }
}

TEST(CallDetectionTexts, StopAndIgnoreAndRecordingStarted)
{
    EXPECT_EQ(StopAndIgnoreCopy::message("Zoom"),
              "This recording is deleted and can't be recovered in the app.\n\n"
              "Call Detection won't start recording Zoom again. "
              "You can still record it with Record App\u2026, and undo this in Settings \u2192 Call Detection.");
    EXPECT_NE(StopAndIgnoreCopy::message("").find("recording  again"), std::string::npos);
    EXPECT_EQ(RecordingWorkspacePresentation::startedBody("Standup", std::nullopt), "Recording: Standup");
    EXPECT_EQ(RecordingWorkspacePresentation::startedBody("Standup", "Work"), "Recording: Standup \u2192 Work");
}

}  // namespace
