#include "Detection/WatchingController.h"

#include "WatchLoopTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace watchlooptest;

AudioProcessActivity inputOf(uint32_t objectID, int32_t pid, std::string bundle, bool input)
{
    return {.id = {objectID, pid}, .bundleIdentifier = std::move(bundle), .inputRunning = input, .outputRunning = true,
            .isRunning = true};
}

// A controller whose loops run over stand-ins; every loop it builds is listed with its monitor.
struct Fixture {
    ManualClock clock;
    FakeNotifier notifier;
    std::shared_ptr<RecorderScript> recorder = std::make_shared<RecorderScript>();
    std::vector<std::pair<WatchLoopKind, FakeMonitor*>> built;
    std::vector<PipelineJob> jobs;
    bool vaultLocked = false;
    bool callDetectionAcknowledged = true;
    bool responsibilityGiven = true;
    double micAnswerDelay = 0;
    int channelHealthStarts = 0;
    int channelHealthStops = 0;
    int captionFlushes = 0;
    std::unique_ptr<WatchingController> controller;

    Fixture() { build(); }
    ~Fixture() { controller.reset(); }

    void build()
    {
        WatchingControllerServices services;
        services.vaultLocked = vaultLocked;
        services.callDetectionStartAllowed = [this] { return callDetectionAcknowledged; };
        services.recordingResponsibilityGiven = [this] { return responsibilityGiven; };
        services.ensureMicAccess = [this]() -> QCoro::Task<bool> {
            if (micAnswerDelay > 0) {
                auto wait = clock.sleep()(micAnswerDelay, CancellationToken{});
                co_await std::move(wait);
            }
            co_return true;
        };
        services.makeLoop = [this](WatchLoopKind kind) {
            WatchLoopServices loop;
            auto monitor = std::make_unique<FakeMonitor>();
            built.emplace_back(kind, monitor.get());
            loop.processMonitor = std::move(monitor);
            loop.manualProcessExitMonitor = std::make_unique<FakeExitMonitor>();
            loop.recorderFactory = [script = recorder]() -> QCoro::Task<std::unique_ptr<RecordingProvider>> {
                co_return std::make_unique<ScriptedRecorder>(script);
            };
            loop.enqueueJob = [this](PipelineJob job) {
                jobs.push_back(std::move(job));
                return true;
            };
            loop.resolveApp = [](const AudioProcessActivity& a, const std::set<std::string>&) -> std::optional<ResolvedCallApp> {
                return ResolvedCallApp{*a.bundleIdentifier, *a.bundleIdentifier + " App", a.id.pid, true};
            };
            loop.endGracePeriod = kind == WatchLoopKind::manualRecording ? 15 : 5;
            loop.notifier = &notifier;
            loop.sleepProvider = clock.sleep();
            return std::make_unique<WatchLoop>(std::move(loop));
        };
        services.runPermissionCheck = [](bool) -> QCoro::Task<HealthCheckResult> {
            co_return HealthCheckResult{PermissionStatus::healthy, PermissionStatus::healthy};
        };
        services.startChannelHealth = [this](std::function<RecordingProvider*()>) { ++channelHealthStarts; };
        services.stopChannelHealth = [this] { ++channelHealthStops; };
        services.flushLiveCaptions = [this]() -> QCoro::Task<> {
            ++captionFlushes;
            co_return;
        };
        services.recordingWorkspaceLabel = [](const std::optional<WorkspaceID>&) { return std::optional<std::string>("Team"); };
        services.notifier = &notifier;
        controller = std::make_unique<WatchingController>(std::move(services));
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            processPostedEvents();
            clock.resumeDue();
        }
    }
    void startManual() { controller->startManualRecording(4242, "Editor", "Review", std::nullopt, false); }
};

TEST(WatchingController, TogglesCallDetectionOnceARequestIsInFlight)
{
    Fixture f;
    f.controller->toggleWatching();
    f.controller->toggleWatching();  // same turn: the first start is still in flight
    EXPECT_FALSE(f.controller->isWatching());
    f.settle();
    EXPECT_TRUE(f.controller->isWatching());
    ASSERT_EQ(f.built.size(), 1u);
    EXPECT_EQ(f.built[0].second->starts, 1);
    f.controller->toggleWatching();
    EXPECT_FALSE(f.controller->isWatching());
    EXPECT_EQ(f.controller->watchLoop(), nullptr);
}

TEST(WatchingController, RefusesStartsAsTheVaultAndAcknowledgementsDemand)
{
    struct Case {
        const char* name;
        bool vaultLocked;
        bool callDetectionAcknowledged;
        bool responsibilityGiven;
        bool watches;
        bool recordsManually;
    };
    const Case cases[] = {
        {"vault locked", true, true, true, false, false},
        {"call detection not acknowledged", false, false, true, false, true},
        {"responsibility not given", false, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.vaultLocked = c.vaultLocked;
        f.callDetectionAcknowledged = c.callDetectionAcknowledged;
        f.responsibilityGiven = c.responsibilityGiven;
        f.build();
        f.controller->toggleWatching();
        f.settle();
        EXPECT_EQ(f.controller->isWatching(), c.watches);
        if (f.controller->isWatching()) f.controller->toggleWatching();
        f.startManual();
        f.settle();
        EXPECT_EQ(f.controller->watchLoop() && f.controller->watchLoop()->isManualRecording(), c.recordsManually);
    }
}

TEST(WatchingController, AManualRecordingEndsCallDetectionForGood)
{
    Fixture f;
    f.controller->toggleWatching();
    f.settle();
    ASSERT_TRUE(f.controller->isWatching());
    f.startManual();
    EXPECT_EQ(f.controller->watchLoop(), nullptr) << "detection is dropped at once";
    f.settle();
    ASSERT_TRUE(f.controller->watchLoop());
    EXPECT_TRUE(f.controller->watchLoop()->isManualRecording());
    EXPECT_FALSE(f.controller->isWatching());
    EXPECT_TRUE(f.controller->isRecording());

    f.controller->toggleWatching();  // ignored while a manual recording runs
    f.settle();
    EXPECT_TRUE(f.controller->watchLoop()->isManualRecording());

    f.controller->stopManualRecording();
    EXPECT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.controller->watchLoop(), nullptr);
    f.settle();
    EXPECT_FALSE(f.controller->isWatching());
}

TEST(WatchingController, ASupersededStartInstallsNothing)
{
    struct Case {
        const char* name;
        std::function<void(Fixture&)> start;
        std::function<void(Fixture&)> supersede;
        bool loopAfter;
        std::size_t recorderStarts;
    };
    const Case cases[] = {
        {"a manual start abandons a call-detection start", [](Fixture& f) { f.controller->toggleWatching(); },
         [](Fixture& f) { f.startManual(); }, true, 1},
        {"a stop while the microphone answer is awaited", [](Fixture& f) {
             f.micAnswerDelay = 1;
             f.startManual();
             f.settle();
         },
         [](Fixture& f) { f.controller->stopManualRecording(); }, false, 0},
        {"call detection while a manual start is in flight", [](Fixture& f) {
             f.micAnswerDelay = 1;
             f.startManual();
             f.settle();
         },
         [](Fixture& f) { f.controller->toggleWatching(); }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.start(f);
        c.supersede(f);
        f.clock.advance(1);
        f.settle();
        EXPECT_EQ(f.controller->watchLoop() != nullptr, c.loopAfter);
        EXPECT_EQ(f.recorder->starts.size(), c.recorderStarts);
        EXPECT_TRUE(f.notifier.posted.empty());
        for (const auto& [kind, monitor] : f.built) {
            // Only an installed call-detection loop ever started its monitor.
            if (kind == WatchLoopKind::callDetection) {
                EXPECT_LE(monitor->starts, 1);
            }
        }
        EXPECT_FALSE(f.controller->isStarting());
    }
}

TEST(WatchingController, AFailedManualStartIsAnnouncedOnceAndDropped)
{
    Fixture f;
    f.recorder->startError = RecorderError::noAudioData();
    f.startManual();
    f.settle();
    EXPECT_EQ(f.notifier.titles(), std::vector<QString>{"Recording Didn't Start"});
    EXPECT_EQ(f.notifier.posted[0].body.toStdString(), RecorderError::noAudioData().userMessage());
    EXPECT_EQ(f.controller->watchLoop(), nullptr);
}

TEST(WatchingController, ADetectedCallIsAnnouncedAndWatchedForSilence)
{
    Fixture f;
    f.controller->toggleWatching();
    f.settle();
    f.built[0].second->emit(AudioProcessEvent::changed(inputOf(1, 100, "zoom", true)));
    f.settle();
    f.clock.advance(1.5);
    f.settle();
    ASSERT_EQ(f.notifier.posted.size(), 1u);
    EXPECT_EQ(f.notifier.posted[0].title, "Meeting Detected");
    EXPECT_EQ(f.notifier.posted[0].body, "Recording: zoom App");  // no workspace latched yet at the transition
    EXPECT_EQ(f.notifier.posted[0].category, NotificationCategoryKind::recordingStarted);
    EXPECT_FALSE(f.notifier.posted[0].presentation.playsSound);
    EXPECT_EQ(f.channelHealthStarts, 1);
    EXPECT_TRUE(f.controller->retargetRecording(WorkspaceID{"other"}));
    const int stopsBefore = f.channelHealthStops;
    EXPECT_EQ(f.captionFlushes, 0);
    f.controller->stopAutoRecording();
    EXPECT_EQ(f.channelHealthStops, stopsBefore + 1);
    EXPECT_EQ(f.captionFlushes, 1) << "leaving the recording flushes the live captions once";
    ASSERT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.jobs[0].workspaceID, WorkspaceID{"other"});
    EXPECT_TRUE(f.controller->isWatching()) << "detection goes on after a user stop";

    Fixture none;
    EXPECT_FALSE(none.controller->retargetRecording(WorkspaceID{"other"}));
}

}  // namespace
