#include "Detection/WatchLoop.h"

#include "WatchLoopTestSupport.h"

#include <QSignalSpy>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

using namespace watchlooptest;

AudioProcessActivity activity(uint32_t objectID, int32_t pid, std::optional<std::string> bundle, bool input, bool output = true)
{
    return {.id = {objectID, pid}, .bundleIdentifier = std::move(bundle), .inputRunning = input, .outputRunning = output,
            .isRunning = true};
}

// A loop over a scripted monitor, a manual clock and a recorder whose calls are logged.
struct Harness {
    ManualClock clock;
    FakeNotifier notifier;
    std::shared_ptr<RecorderScript> recorder = std::make_shared<RecorderScript>();
    FakeMonitor* monitor = nullptr;
    FakeExitMonitor* exits = nullptr;
    std::vector<PipelineJob> jobs;
    std::vector<std::pair<std::string, std::string>> ignored;
    std::set<std::string> ignoredSet;
    WorkspaceID active{"alpha"};
    double permissionDelay = 0;  // seconds of the manual clock the permission check takes
    HealthCheckResult health{PermissionStatus::healthy, PermissionStatus::healthy};
    std::unique_ptr<WatchLoop> loop;
    std::vector<std::pair<WatchLoopPhase, WatchLoopPhase>> transitions;

    explicit Harness(MicrophoneSelection microphone = MicrophoneSelection::systemDefault(), double endGrace = 10)
    {
        WatchLoopServices services;
        auto ownMonitor = std::make_unique<FakeMonitor>();
        monitor = ownMonitor.get();
        services.processMonitor = std::move(ownMonitor);
        auto ownExits = std::make_unique<FakeExitMonitor>();
        exits = ownExits.get();
        services.manualProcessExitMonitor = std::move(ownExits);
        services.recorderFactory = [script = recorder]() -> QCoro::Task<std::unique_ptr<RecordingProvider>> {
            co_return std::make_unique<ScriptedRecorder>(script);
        };
        services.enqueueJob = [this](PipelineJob job) {
            jobs.push_back(std::move(job));
            return true;
        };
        services.permissionChecker = [this]() -> QCoro::Task<HealthCheckResult> {
            if (permissionDelay > 0) {
                auto wait = clock.sleep()(permissionDelay, CancellationToken{});
                co_await std::move(wait);
            }
            co_return health;
        };
        services.ignoredBundleIdentifiers = [this] { return ignoredSet; };
        services.onIgnoreApp = [this](const std::string& bundle, const std::string& name) {
            ignored.emplace_back(bundle, name);
            ignoredSet.insert(bundle);
        };
        services.resolveApp = [](const AudioProcessActivity& a, const std::set<std::string>& ignoredBundles) -> std::optional<ResolvedCallApp> {
            if (!a.bundleIdentifier || ignoredBundles.contains(*a.bundleIdentifier)) return std::nullopt;
            return ResolvedCallApp{*a.bundleIdentifier, *a.bundleIdentifier + " App", a.id.pid / 10 * 10, true};
        };
        services.endGracePeriod = endGrace;
        services.microphoneSelection = microphone;
        services.activeWorkspace = [this] { return active; };
        services.notifier = &notifier;
        services.sleepProvider = clock.sleep();
        services.dateProvider = [this] { return clock.date(); };
        loop = std::make_unique<WatchLoop>(std::move(services));
        loop->onStateChange = [this](WatchLoopPhase from, WatchLoopPhase to) { transitions.emplace_back(from, to); };
    }
    ~Harness() { loop.reset(); }

    void settle()
    {
        processPostedEvents();
        clock.resumeDue();
    }
    void deliver(const std::vector<AudioProcessEvent>& events)
    {
        for (const auto& event : events) monitor->emit(event);
        settle();
    }
    void advance(double seconds)
    {
        clock.advance(seconds);
        settle();
    }
    // Records: input on for zoom's process, then the debounce.
    void recordZoom()
    {
        deliver({AudioProcessEvent::changed(activity(1, 100, "zoom", true))});
        advance(WatchLoop::startDebounceSeconds);
    }
};

template <typename T>
T runToEnd(Harness& h, QCoro::Task<T> task)
{
    T result = QCoro::waitFor(std::move(task));
    h.settle();
    return result;
}

TEST(WatchLoop, ACallIsRecordedAfterTheDebounceAndHandedOnAfterTheGrace)
{
    Harness h;
    h.loop->start();
    EXPECT_EQ(h.loop->detail(), "Ready to record calls");
    h.deliver({AudioProcessEvent::changed(activity(1, 100, "zoom", true)), AudioProcessEvent::changed(activity(2, 103, "zoom", false))});
    EXPECT_EQ(h.loop->state(), WatchLoopPhase::watching);
    EXPECT_EQ(h.loop->detail(), "Preparing to record zoom App");
    h.advance(1.4);
    EXPECT_TRUE(h.recorder->starts.empty());
    h.advance(0.1);
    ASSERT_EQ(h.recorder->starts.size(), 1u);
    // The root process first, then every audio process of the application, input or not.
    EXPECT_EQ(h.recorder->starts[0].capturePIDs, (std::vector<int32_t>{100, 103}));
    EXPECT_EQ(h.recorder->starts[0].primaryPID, 100);
    EXPECT_EQ(h.loop->state(), WatchLoopPhase::recording);
    EXPECT_EQ(h.loop->detail(), "Recording: zoom App");
    EXPECT_EQ(h.loop->recordingWorkspace(), WorkspaceID{"alpha"});
    EXPECT_EQ(h.notifier.titles(), std::vector<QString>{}) << "the owner announces a detected meeting, not the loop";

    h.active = WorkspaceID{"beta"};  // switching later does not move the recording
    h.deliver({AudioProcessEvent::changed(activity(1, 100, "zoom", false))});
    EXPECT_EQ(h.loop->detail(), "Waiting for zoom App to reconnect");
    h.advance(9.9);
    EXPECT_TRUE(h.jobs.empty());
    h.advance(0.1);
    ASSERT_EQ(h.jobs.size(), 1u);
    EXPECT_EQ(h.jobs[0].meetingTitle, "zoom App");
    EXPECT_EQ(h.jobs[0].workspaceID, WorkspaceID{"alpha"});
    EXPECT_FALSE(h.jobs[0].titleIsUserChosen);
    EXPECT_EQ(h.jobs[0].opsKey.size(), 32u);
    EXPECT_EQ(h.loop->state(), WatchLoopPhase::watching);
    EXPECT_FALSE(h.loop->recordingWorkspace());
    EXPECT_EQ(h.transitions, (std::vector<std::pair<WatchLoopPhase, WatchLoopPhase>>{
                                 {WatchLoopPhase::idle, WatchLoopPhase::watching},
                                 {WatchLoopPhase::watching, WatchLoopPhase::recording},
                                 {WatchLoopPhase::recording, WatchLoopPhase::watching}}));
}

TEST(WatchLoop, LateWorkOfAnEarlierRunDoesNothing)
{
    struct Case {
        const char* name;
        std::function<void(Harness&)> between;  // after the input went on, before the late work lands
        std::size_t starts;
    };
    const Case cases[] = {
        {"nothing in between", [](Harness&) {}, 1},
        {"stopped", [](Harness& h) { h.loop->stop(); }, 0},
        {"stopped and started again", [](Harness& h) { h.loop->stop(); h.loop->start(); }, 0},
        {"input stopped during the debounce",
         [](Harness& h) { h.deliver({AudioProcessEvent::changed(activity(1, 100, "zoom", false))}); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.loop->start();
        h.monitor->emit(AudioProcessEvent::changed(activity(1, 100, "zoom", true)));
        h.settle();
        c.between(h);
        h.advance(5);
        EXPECT_EQ(h.recorder->starts.size(), c.starts);
    }
    // An event still queued when the run ends is dropped.
    Harness h;
    h.loop->start();
    h.monitor->emit(AudioProcessEvent::changed(activity(1, 100, "zoom", true)));
    h.loop->stop();
    h.loop->start();
    h.settle();
    h.advance(5);
    EXPECT_TRUE(h.recorder->starts.empty());
    EXPECT_EQ(h.monitor->starts, 2);
}

TEST(WatchLoop, StartAndStopAreIdempotent)
{
    Harness h;
    h.loop->stop();
    EXPECT_EQ(h.monitor->stops, 0) << "a stopped loop with nothing running does nothing";
    h.loop->start();
    const auto generation = h.loop->monitorGeneration();
    h.loop->start();
    EXPECT_EQ(h.loop->monitorGeneration(), generation);
    EXPECT_EQ(h.monitor->starts, 1);
    h.recordZoom();
    h.loop->stop();
    EXPECT_EQ(h.jobs.size(), 1u) << "a running recording is saved when detection stops";
    EXPECT_EQ(h.loop->state(), WatchLoopPhase::idle);
    EXPECT_EQ(h.loop->detail(), "");
}

TEST(WatchLoop, TheApplicationWhoseInputWentOnFirstOpensTheCall)
{
    Harness h;
    h.loop->start();
    h.recordZoom();
    // Teams joins while zoom records; zoom's user stop suppresses zoom, teams is next at once.
    h.deliver({AudioProcessEvent::changed(activity(2, 200, "teams", true)), AudioProcessEvent::changed(activity(3, 300, "alpha", true))});
    h.loop->stopAutoRecording();
    EXPECT_EQ(h.jobs.size(), 1u);
    EXPECT_EQ(h.loop->detail(), "Preparing to record teams App") << "teams' input went on before alpha's";
    h.advance(1.5);
    EXPECT_EQ(h.loop->currentMeeting()->candidate.bundleIdentifier, "teams");
}

TEST(WatchLoop, ARestartKeepsTheRecordingAndEndsCallsThatDidNotComeBack)
{
    struct Case {
        const char* name;
        bool removalFirst;  // the server's going away removed the call before the restart was noticed
        bool zoomComesBack;
        CallDetectionPhase::Kind after;
    };
    const Case cases[] = {
        {"the call comes back", false, true, CallDetectionPhase::Kind::recording},
        {"the call ended during the restart", false, false, CallDetectionPhase::Kind::pendingEnd},
        {"removed first, the call comes back", true, true, CallDetectionPhase::Kind::recording},
        {"removed first, the call ended", true, false, CallDetectionPhase::Kind::pendingEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;  // end grace 10 s
        h.loop->start();
        h.recordZoom();
        const auto order = h.loop->inputActivationOrder();
        if (c.removalFirst) {
            h.deliver({AudioProcessEvent::removed({1, 100})});
            EXPECT_EQ(h.loop->detectionReducer().phase().kind, CallDetectionPhase::Kind::pendingEnd);
            h.advance(6);  // the server is away for a while
            h.deliver({AudioProcessEvent::serviceRestarted()});
        } else {
            h.deliver({AudioProcessEvent::serviceRestarted(), AudioProcessEvent::removed({1, 100})});
        }
        EXPECT_EQ(h.loop->detectionReducer().phase().kind, CallDetectionPhase::Kind::recording) << "the restart holds the recording";
        std::vector<AudioProcessEvent> back;
        if (c.zoomComesBack) back.push_back(AudioProcessEvent::changed(activity(7, 100, "zoom", true)));
        back.push_back(AudioProcessEvent::serviceRestartReconciled());
        h.deliver(back);
        EXPECT_EQ(h.loop->detectionReducer().phase().kind, c.after);
        if (c.zoomComesBack && !c.removalFirst) {
            EXPECT_EQ(h.loop->inputActivationOrder(), order) << "no new order number";
        }
        // Past the end of a grace begun by an early removal: it was withdrawn.
        h.advance(5);
        EXPECT_EQ(h.recorder->stops, 0);
        // A call that did not come back ends one grace after the reconciliation.
        h.advance(5);
        EXPECT_EQ(h.recorder->stops, c.zoomComesBack ? 0 : 1);
    }
}

TEST(WatchLoop, TheMaximumLengthStopsTheRecordingOnce)
{
    Harness h;
    h.loop->start();
    h.recordZoom();
    h.advance(14'399);
    EXPECT_TRUE(h.jobs.empty());
    h.advance(1);
    ASSERT_EQ(h.jobs.size(), 1u);
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    EXPECT_EQ(h.notifier.posted[0].title, "Recording Stopped");
    EXPECT_EQ(h.notifier.posted[0].body,
              "The recording reached the 4-hour limit and was stopped. Start a new recording if the meeting is still going.");
    EXPECT_EQ(h.notifier.posted[0].presentation.interruptionLevel, NotificationInterruptionLevel::timeSensitive);
    EXPECT_TRUE(h.loop->detectionReducer().suppressedBundleIdentifiers().contains("zoom"));

    // A timer whose recording ended earlier posts nothing.
    Harness early;
    early.loop->start();
    early.recordZoom();
    early.loop->stopAutoRecording();
    early.advance(14'400);
    EXPECT_TRUE(early.notifier.posted.empty());
}

TEST(WatchLoop, ARecordingNoLongerWantedAfterThePermissionCheckIsNeverStarted)
{
    struct Case {
        const char* name;
        std::function<void(Harness&)> duringCheck;
        std::size_t jobs;
    };
    const Case cases[] = {
        {"the call app stopped its input", [](Harness& h) { h.deliver({AudioProcessEvent::changed(activity(1, 100, "zoom", false))}); }, 0},
        {"the user stopped detection", [](Harness& h) { h.loop->stop(); }, 0},
        {"detection restarted", [](Harness& h) { h.loop->stop(); h.loop->start(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.permissionDelay = 1;
        h.loop->start();
        h.recordZoom();
        c.duringCheck(h);
        h.advance(1);
        EXPECT_TRUE(h.recorder->starts.empty());
        EXPECT_TRUE(h.notifier.posted.empty());
        h.advance(60);
        EXPECT_EQ(h.jobs.size(), c.jobs);
    }
}

TEST(WatchLoop, AFailedStartIsReportedAndSuppressesTheApplication)
{
    struct Case {
        const char* name;
        HealthCheckResult health;
        std::optional<RecorderError> startError;
        std::string message;
    };
    const Case cases[] = {
        {"microphone denied", {PermissionStatus::healthy, PermissionStatus::denied}, std::nullopt,
         HealthCheckResult{PermissionStatus::healthy, PermissionStatus::denied}.notificationBody(true)},
        {"recorder refused", {PermissionStatus::healthy, PermissionStatus::healthy}, RecorderError::noAudioData(),
         RecorderError::noAudioData().userMessage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.health = c.health;
        h.recorder->startError = c.startError;
        h.loop->start();
        h.recordZoom();
        ASSERT_EQ(h.notifier.posted.size(), 1u);
        EXPECT_EQ(h.notifier.posted[0].title, "Recording Failed");
        EXPECT_EQ(h.notifier.posted[0].body.toStdString(), c.message);
        EXPECT_EQ(h.loop->lastError(), c.message);
        EXPECT_EQ(h.loop->detail(), "Recording error: " + c.message);
        EXPECT_TRUE(h.loop->detectionReducer().suppressedBundleIdentifiers().contains("zoom"));
        EXPECT_FALSE(h.loop->recordingWorkspace());
    }
}

TEST(WatchLoop, StopAndIgnoreDiscardsOnlyTheExpectedApplication)
{
    struct Case {
        const char* name;
        std::optional<std::string> expected;
        bool discardFails;
        bool answer;
        int discards;
    };
    const Case cases[] = {
        {"any app", std::nullopt, false, true, 1},
        {"the recorded app", "zoom App", false, true, 1},
        {"another app", "teams App", false, false, 0},
        {"the discard fails", std::nullopt, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.discardFails) h.recorder->discardError = RecorderError::notRecording();
        h.loop->start();
        h.recordZoom();
        EXPECT_EQ(h.loop->stopAndIgnoreCurrentCall(c.expected), c.answer);
        EXPECT_EQ(h.recorder->discards, c.discards);
        EXPECT_TRUE(h.jobs.empty());
        EXPECT_EQ(h.ignored.size(), std::size_t(c.discards));
        if (c.discardFails) {
            EXPECT_EQ(h.notifier.titles(), std::vector<QString>{"Discard Failed"});
        }
    }
}

TEST(WatchLoop, ARefusedCaptureTargetIsNotRetriedUntilItChanges)
{
    Harness h;
    h.loop->start();
    h.recordZoom();
    h.recorder->retargetError = RecorderError::notRecording();
    h.deliver({AudioProcessEvent::changed(activity(2, 104, "zoom", false))});
    h.deliver({AudioProcessEvent::changed(activity(2, 104, "zoom", false, false))});
    EXPECT_EQ(h.recorder->retargets.size(), 1u) << "the same target again";
    h.recorder->retargetError.reset();
    h.deliver({AudioProcessEvent::changed(activity(3, 105, "zoom", false))});
    ASSERT_EQ(h.recorder->retargets.size(), 2u);
    EXPECT_EQ(h.recorder->retargets[1].audioProcessPIDs, (std::vector<int32_t>{100, 104, 105}));
    EXPECT_EQ(h.loop->activeAutoCaptureTarget(), h.recorder->retargets[1]);

    // Refused while the server restarts; the reconciliation tries the same target once more.
    h.recorder->retargetError = RecorderError::notRecording();
    h.deliver({AudioProcessEvent::serviceRestarted(), AudioProcessEvent::removed({1, 100}), AudioProcessEvent::removed({2, 104}),
               AudioProcessEvent::removed({3, 105}), AudioProcessEvent::changed(activity(5, 100, "zoom", true)),
               AudioProcessEvent::changed(activity(6, 104, "zoom", false))});
    const auto refused = h.recorder->retargets.size();
    EXPECT_EQ(h.recorder->retargets.back().audioProcessPIDs, (std::vector<int32_t>{100, 104}));
    h.recorder->retargetError.reset();
    h.deliver({AudioProcessEvent::serviceRestartReconciled()});
    ASSERT_EQ(h.recorder->retargets.size(), refused + 1);
    EXPECT_EQ(h.loop->activeAutoCaptureTarget(), h.recorder->retargets.back());
}

TEST(WatchLoop, AMonitorFailureIsShownAndChangesNothingElse)
{
    Harness h;
    h.loop->start();
    h.deliver({AudioProcessEvent::failed({AudioProcessMonitorFailure::Operation::enumerateProcesses, std::nullopt, -1, "lost"})});
    EXPECT_EQ(h.loop->lastError(), "Call detection temporarily unavailable: lost");
    EXPECT_EQ(h.loop->state(), WatchLoopPhase::watching);
    EXPECT_EQ(h.loop->detail(), "Ready to record calls");
}

TEST(WatchLoop, ApplyWritesOnlyWhatChanged)
{
    Harness h;
    QSignalSpy changes(h.loop.get(), &WatchLoop::publishedChanged);
    h.loop->apply(h.loop->snapshot());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(h.transitions.empty());
    auto state = h.loop->snapshot();
    state.detail = "x";
    h.loop->apply(state);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(h.transitions.empty());
    state.phase = WatchLoopPhase::watching;
    h.loop->apply(state);
    EXPECT_EQ(h.transitions.size(), 1u);
}

TEST(WatchLoop, AManualRecordingEndsWhenItsApplicationQuits)
{
    Harness h(MicrophoneSelection::none());
    h.loop->start();
    auto started = runToEnd(h, h.loop->startManualRecording(4242, "Editor", "Review", std::nullopt, true));
    ASSERT_TRUE(started.has_value());
    EXPECT_FALSE(h.loop->monitorRunning()) << "a manual recording ends detection in its loop";
    EXPECT_EQ(h.loop->state(), WatchLoopPhase::recording);
    EXPECT_EQ(h.loop->detail(), "Recording: Review");
    ASSERT_EQ(h.recorder->starts.size(), 1u);
    EXPECT_TRUE(h.recorder->starts[0].noMic);
    EXPECT_EQ(h.exits->watched, 4242);

    h.exits->fire(4242);
    ASSERT_EQ(h.jobs.size(), 1u);
    EXPECT_TRUE(h.jobs[0].titleIsUserChosen);
    EXPECT_EQ(h.jobs[0].meetingTitle, "Review");
    EXPECT_EQ(h.loop->state(), WatchLoopPhase::idle);
    h.advance(14'400);
    EXPECT_TRUE(h.notifier.posted.empty()) << "the length limit of a finished recording is disarmed";
}

TEST(WatchLoop, AManualRecordingStopsAtTheLengthLimit)
{
    Harness h;
    (void)runToEnd(h, h.loop->startManualRecording(4242, "Editor", "Review", WorkspaceID{"chosen"}, false));
    h.advance(14'400);
    EXPECT_EQ(h.notifier.titles(), std::vector<QString>{"Recording Stopped"});
    ASSERT_EQ(h.jobs.size(), 1u);
    EXPECT_EQ(h.jobs[0].workspaceID, WorkspaceID{"chosen"});
}

TEST(WatchLoop, AManualStartIsRefusedWhileRecordingAndFailsOnBlockedPermissions)
{
    Harness recording;
    recording.loop->start();
    recording.recordZoom();
    auto refused = runToEnd(recording, recording.loop->startManualRecording(1, "Editor", "Review", std::nullopt, false));
    EXPECT_TRUE(refused.has_value());
    EXPECT_EQ(recording.recorder->starts.size(), 1u) << "the automatic recording goes on";
    EXPECT_TRUE(recording.loop->isAutoRecording());

    Harness blocked;
    blocked.health.microphone = PermissionStatus::denied;
    blocked.loop->start();
    auto failed = runToEnd(blocked, blocked.loop->startManualRecording(1, "Editor", "Review", std::nullopt, false));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, RecorderError::Kind::permissionDenied);
    EXPECT_TRUE(blocked.loop->monitorRunning()) << "detection is not stopped for a refused start";
}

TEST(WatchLoop, DroppedTracksBodyNamesEveryTrack)
{
    const std::pair<std::vector<ArtifactKind>, std::string> cases[] = {
        {{}, "Couldn't save part of the recording."},
        {{ArtifactKind::app}, "Couldn't save the app audio track."},
        {{ArtifactKind::app, ArtifactKind::mic}, "Couldn't save the app audio and microphone tracks."},
        {{ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic}, "Couldn't save the combined audio, app audio and microphone tracks."},
        {{ArtifactKind::appRaw, ArtifactKind::appRaw}, "Couldn't save the app_raw and app_raw tracks."},
    };
    for (const auto& [kinds, body] : cases) EXPECT_EQ(WatchLoop::droppedTracksBody(kinds), body);
}

}  // namespace
