// Calls on real sound servers, end to end: a process that records a microphone and plays a tone
// to the speakers is detected, recorded by the real recorder and, in record-only mode, stored as
// a meeting once it quits; what is not a call is left alone; a restarted server does not end a
// recording; a manual recording ends when its application is killed. Everything is real but the
// notifier and the permission probe's answer.
#include "Detection/DesktopRunningAppsProvider.h"
#include "Detection/ProcessExitMonitor.h"
#include "Detection/RecordOnlyCaptureStore.h"
#include "Detection/WatchLoop.h"

#include "../Capture/SoundServerSupport.h"
#include "Audio/AudioFile.h"
#include "Audio/Store/RecordingStore.h"
#include "Capture/DualSourceRecorder.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "TemporaryFolder.h"
#include "WatchLoopTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

TEST(CallScenarioSoundServer, AToneCallIsRecordedAndStoredWhenTheCallQuits)
{
    if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    TemporaryFolder folder;
    auto ops = std::shared_ptr<OpsDatabase>(OpsDatabase::open(folder / "ops.sqlite").value());
    const MeetingsDatabase::DatabaseKey key{3, 3, 3};
    auto meetings = std::shared_ptr<MeetingsDatabase>(MeetingsDatabase::open(folder / "meetings.sqlite", &key).value());
    RecordOnlyCaptureStore store({.outputDir = [&folder] { return folder / "store"; },
                                  .vaultKeys = nullptr,
                                  .meetings = meetings,
                                  .ops = ops,
                                  .now = {}});
    watchlooptest::FakeNotifier notifier;
    int meetingsChanged = 0;

    WatchLoopServices services;
    services.processMonitor = std::make_unique<AudioInputProcessMonitor>("test.audio-input-process-monitor", nullptr, 2.0s);
    const auto captureDir = folder / "captures";
    services.recorderFactory = [captureDir]() -> QCoro::Task<std::unique_ptr<RecordingProvider>> {
        co_return std::make_unique<DualSourceRecorder>(captureDir);
    };
    auto resolver = std::make_shared<CallAppResolver>(DesktopApplicationIndex::loadFrom({}, "C"), int32_t(::getpid()));
    services.resolveApp = [resolver](const AudioProcessActivity& activity, const std::set<std::string>& ignored) {
        return resolver->resolve(activity, ignored);
    };
    services.permissionChecker = []() -> QCoro::Task<HealthCheckResult> {
        co_return HealthCheckResult{PermissionStatus::healthy, PermissionStatus::healthy};
    };
    services.endGracePeriod = 1;
    services.microphoneSelection = MicrophoneSelection::none();
    services.recordOnly = [] { return true; };
    services.activeWorkspace = [] { return WorkspaceID::personal(); };
    services.storage = &store;
    services.notifier = &notifier;
    services.meetingsDidChange = [&meetingsChanged] { ++meetingsChanged; };
    WatchLoop loop(std::move(services));
    loop.start();

    // The clocked microphone: the pipe one gives nothing without a writer, and ffmpeg would stall
    // its tone waiting for it.
    soundtest::Child call({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", "clockedmic", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000", "-map", "0:a", "-f", "null", "-", "-map", "1:a", "-f",
                           "pulse", "-device", "speakers", "call"});
    ASSERT_TRUE(pumpUntil([&] { return loop.state() == WatchLoopPhase::recording && loop.activeRecorder(); }, 60s))
        << loop.detail();
    ASSERT_TRUE(loop.currentMeeting());
    EXPECT_EQ(loop.currentMeeting()->candidate.captureTarget.primaryPID, call.pid());
    pumpUntil([] { return false; }, 2s);  // the call goes on for a while

    call.kill(SIGKILL);
    ASSERT_TRUE(call.wait(5s));
    ASSERT_TRUE(pumpUntil([&] { return meetingsChanged > 0; }, 60s)) << loop.detail();
    EXPECT_EQ(loop.state(), WatchLoopPhase::watching) << "detection goes on";
    EXPECT_TRUE(notifier.posted.empty()) << notifier.posted.front().body.toStdString();

    const auto rows = meetings->allMeetings(WorkspaceID::personal()).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].origin, MeetingOrigin::recordOnly);
    const auto artifacts = meetings->artifacts(rows[0].id).value();
    const auto mix = std::ranges::find_if(artifacts, [](const auto& a) { return a.kind == ArtifactKind::mix; });
    ASSERT_NE(mix, artifacts.end());
    EXPECT_TRUE(std::filesystem::exists(folder / "store" / mix->relPath));
    const auto stem = RecordingFileSuffix::stripSuffix(std::filesystem::path(mix->relPath).filename().string());
    ASSERT_TRUE(stem);
    EXPECT_TRUE(ops->pendingRecordingMicDelay(stem->stem).value().has_value()) << "the pending-recording row";
    loop.stop();
}

// The command line of a call: records `mic` and plays a tone to the speakers.
std::vector<std::string> callCommand(const std::string& program, const std::string& mic)
{
    return {program, "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", mic, "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-map", "0:a", "-f", "null", "-", "-map", "1:a", "-f",
            "pulse", "-device", "speakers", "call"};
}

// A copy of ffmpeg at `path`: a program of its own name, installed in a folder of its own.
std::string installedCopyOfFFmpeg(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/usr/bin/ffmpeg", path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// Everything the monitor told the loop, in order.
class SeenMonitorEvents {
public:
    void add(const AudioProcessEvent& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<AudioProcessEvent> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::size_t size() const { return all().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<AudioProcessEvent> m_events;
};

// The real monitor, with a copy of every event it hands the loop.
class ObservedMonitor final : public AudioInputProcessMonitoring {
public:
    explicit ObservedMonitor(std::shared_ptr<SeenMonitorEvents> seen)
        : m_seen(std::move(seen))
    {
    }
    void start(std::function<void(const AudioProcessEvent&)> handler) override
    {
        m_monitor.start([seen = m_seen, handler = std::move(handler)](const AudioProcessEvent& event) {
            seen->add(event);
            handler(event);
        });
    }
    void stop() override { m_monitor.stop(); }

private:
    std::shared_ptr<SeenMonitorEvents> m_seen;
    AudioInputProcessMonitor m_monitor {"test.audio-input-process-monitor", nullptr, 2.0s};
};

// A watch loop over the real monitor, recorder and resolver that stores nothing; finished
// recordings go to `enqueueJob` when given.
std::unique_ptr<WatchLoop> soundServerLoop(const std::filesystem::path& captures, std::set<std::string> ignored,
                                           double endGrace, std::shared_ptr<SeenMonitorEvents> seen = {},
                                           std::function<bool(PipelineJob)> enqueueJob = {})
{
    WatchLoopServices services;
    services.processMonitor = std::make_unique<ObservedMonitor>(seen ? seen : std::make_shared<SeenMonitorEvents>());
    services.recorderFactory = [captures]() -> QCoro::Task<std::unique_ptr<RecordingProvider>> {
        co_return std::make_unique<DualSourceRecorder>(captures);
    };
    auto resolver = std::make_shared<CallAppResolver>(DesktopApplicationIndex::loadFrom({}, "C"), int32_t(::getpid()));
    services.resolveApp = [resolver](const AudioProcessActivity& activity, const std::set<std::string>& ignoredIDs) {
        return resolver->resolve(activity, ignoredIDs);
    };
    services.ignoredBundleIdentifiers = [ignored] { return ignored; };
    services.permissionChecker = []() -> QCoro::Task<HealthCheckResult> {
        co_return HealthCheckResult{PermissionStatus::healthy, PermissionStatus::healthy};
    };
    services.endGracePeriod = endGrace;
    services.microphoneSelection = MicrophoneSelection::none();
    services.recordOnly = [] { return false; };
    services.activeWorkspace = [] { return WorkspaceID::personal(); };
    services.enqueueJob = std::move(enqueueJob);
    return std::make_unique<WatchLoop>(std::move(services));
}

TEST(CallScenarioSoundServer, WhatIsNotACallIsLeftAloneWhileARealCallBesideItIsRecorded)
{
    if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    TemporaryFolder folder;
    const std::string speechService = installedCopyOfFFmpeg(folder / "speech" / "speech-dispatcher");
    const std::string callApp = installedCopyOfFFmpeg(folder / "callapp" / "callapp");
    struct Case {
        const char* name;
        std::set<std::string> ignored;
        std::function<std::shared_ptr<void>()> begin;
    };
    const Case cases[] {
        {"an application the user ignored", {"FFmpeg"},
         [] { return std::make_shared<soundtest::Child>(callCommand("ffmpeg", "clockedmic")); }},
        {"a speech service", {}, [&] { return std::make_shared<soundtest::Child>(callCommand(speechService, "clockedmic")); }},
        {"this program", {}, [] { return std::make_shared<soundtest::InProcessCall>("clockedmic", "speakers"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loop = soundServerLoop(folder / "captures", c.ignored, 1);
        loop->start();
        const auto notACall = c.begin();
        // Long enough for a poll, the start debounce and a start.
        pumpUntil([] { return false; }, 5s);
        EXPECT_EQ(loop->state(), WatchLoopPhase::watching) << loop->detail();
        EXPECT_EQ(loop->activeRecorder(), nullptr);

        // The loop does hear this server: a real call beside it is recorded, and only that call.
        soundtest::Child call(callCommand(callApp, "clockedmic"));
        ASSERT_TRUE(pumpUntil([&] { return loop->state() == WatchLoopPhase::recording && loop->activeRecorder(); }, 60s))
            << loop->detail();
        EXPECT_EQ(loop->currentMeeting()->candidate.captureTarget.primaryPID, call.pid());
        EXPECT_EQ(loop->currentMeeting()->candidate.bundleIdentifier, "callapp");
        loop->stop();
    }
}

TEST(CallScenarioSoundServer, ARestartedServerDoesNotEndTheRecording)
{
    if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    TemporaryFolder folder;
    soundtest::PrivateDaemon daemon(folder / "pulse");
    ASSERT_TRUE(daemon.start());
    const soundtest::ServerOverride server(daemon.server());
    auto seen = std::make_shared<SeenMonitorEvents>();
    std::vector<PipelineJob> finished;
    // Long enough for a new ffmpeg to start on a busy machine: the call must be back within it.
    // The reconciliation can come before the test even starts the new call, and ffmpeg has
    // taken over 13 s to open its streams beside eight busy loops and other sound tests.
    constexpr double endGrace = 30;
    auto loop = soundServerLoop(folder / "captures", {}, endGrace, seen, [&finished](PipelineJob job) {
        finished.push_back(std::move(job));
        return true;
    });
    std::vector<WatchLoopPhase> leftRecordingFor;
    loop->onStateChange = [&leftRecordingFor](WatchLoopPhase from, WatchLoopPhase to) {
        if (from == WatchLoopPhase::recording) leftRecordingFor.push_back(to);
    };
    loop->start();

    auto command = daemon.env();
    for (auto& arg : callCommand("ffmpeg", "mic")) command.push_back(arg);
    auto before = std::make_unique<soundtest::Child>(command);
    ASSERT_TRUE(pumpUntil([&] { return loop->state() == WatchLoopPhase::recording && loop->activeRecorder(); }, 60s))
        << loop->detail();
    const auto meeting = loop->currentMeeting();
    const std::size_t mark = seen->size();

    // The server goes away with the call's streams; the call comes back with it, as a new process.
    daemon.stop();
    before.reset();
    ASSERT_TRUE(daemon.start());
    soundtest::Child after(command);
    using K = AudioProcessEvent::Kind;
    const auto firstAfter = [&](std::size_t from, K kind) -> std::optional<std::size_t> {
        const auto events = seen->all();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].kind == kind) return i;
        return std::nullopt;
    };
    ASSERT_TRUE(pumpUntil([&] {
        const auto restarted = firstAfter(mark, K::serviceRestarted);
        return restarted && firstAfter(*restarted, K::serviceRestartReconciled);
    }, 60s)) << "no reconciliation after the restart";
    const auto reconciledAt = std::chrono::steady_clock::now();

    // What the monitor promises: serviceRestarted, at once a removal of every process it knew,
    // then changes (each process found again is a new object) and failed reads until
    // serviceRestartReconciled. Before it anything may come: the server's going away can reach
    // the monitor as failed reads, or as removals, before the lost connection does.
    const auto events = seen->all();
    const std::size_t restarted = *firstAfter(mark, K::serviceRestarted);
    const std::size_t reconciled = *firstAfter(restarted, K::serviceRestartReconciled);
    std::set<uint32_t> known;
    for (std::size_t i = 0; i < restarted; ++i) {
        if (events[i].kind == K::changed) known.insert(events[i].activity.id.objectID);
        if (events[i].kind == K::removed) known.erase(events[i].process.objectID);
    }
    EXPECT_FALSE(known.empty()) << "this process, at least, was known";
    std::size_t i = restarted + 1;
    std::set<uint32_t> removedAtRestart;
    for (; i < reconciled && events[i].kind == K::removed; ++i) removedAtRestart.insert(events[i].process.objectID);
    EXPECT_EQ(removedAtRestart, known);
    for (; i < reconciled; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(events[i].kind == K::changed || events[i].kind == K::failed) << events[i];
        if (events[i].kind == K::changed) {
            EXPECT_FALSE(known.contains(events[i].activity.id.objectID)) << events[i];
        }
    }

    // The returning call keeps the recording past the end grace that its absence at the
    // reconciliation began.
    const auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(endGrace));
    ASSERT_TRUE(pumpUntil([&] {
        const auto all = seen->all();
        return std::ranges::any_of(all, [&](const AudioProcessEvent& e) {
            return e.kind == K::changed && e.activity.id.pid == after.pid() && e.activity.inputRunning;
        });
    }, std::chrono::duration_cast<std::chrono::milliseconds>(grace)));

    // The capture follows the call to its new process: the tone reaches the app track. The
    // call's audio starts only once ffmpeg has opened its output, which on a busy machine can
    // be late in the grace; so the tone is given its own time, counted from when the capture
    // first hears it, not from the reconciliation.
    std::optional<std::chrono::steady_clock::time_point> heardAt;
    ASSERT_TRUE(pumpUntil([&] {
        if (loop->activeRecorder() && loop->activeRecorder()->appLevelDBFS() > -40) heardAt = std::chrono::steady_clock::now();
        return heardAt.has_value();
    }, 20s)) << "the capture never heard the returning call";
    const auto graceOver = reconciledAt + grace + 2s;
    const auto toneRecorded = *heardAt + 6s;
    pumpUntil([&] { return std::chrono::steady_clock::now() > std::max(graceOver, toneRecorded); }, 60s);
    EXPECT_EQ(loop->state(), WatchLoopPhase::recording) << loop->detail();
    EXPECT_TRUE(leftRecordingFor.empty());
    ASSERT_TRUE(loop->currentMeeting());
    EXPECT_EQ(loop->currentMeeting()->candidate.bundleIdentifier, meeting->candidate.bundleIdentifier);

    // The app track holds the returning call's tone, not only the moment it was first heard.
    loop->stop();
    ASSERT_EQ(finished.size(), 1u) << "the recording was finished and handed on";
    ASSERT_TRUE(finished[0].appPath);
    auto track = AudioFileReader::open(*finished[0].appPath);
    ASSERT_TRUE(track);
    const auto samples = track->readAllMono();
    ASSERT_TRUE(samples);
    EXPECT_GT(std::ranges::count(soundtest::loudBlocks(*samples), true), 50) << "more than five seconds of tone";
}

// Sets an environment variable while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(CallScenarioSoundServer, AManualRecordingEndsWhenItsApplicationIsKilled)
{
    if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    TemporaryFolder folder;
    // "Fixture Call": a program of its own, named by a desktop entry of a temporary data home.
    const std::string program = installedCopyOfFFmpeg(folder / "opt" / "fixturecall" / "fixturecall");
    std::filesystem::create_directories(folder / "data" / "applications");
    std::ofstream(folder / "data" / "applications" / "org.example.FixtureCall.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fixture Call\nExec=" << program << " %U\n";
    const ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "data").string());
    const ScopedEnvironment dataDirs("XDG_DATA_DIRS", (folder / "none").string());
    // It only plays: no call for detection, something to record for a manual recording.
    soundtest::Child app({program, "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000", "-f", "pulse", "-device", "speakers", "fixture"});
    std::optional<RunningApp> chosen;
    ASSERT_TRUE(pumpUntil([&] {
        DesktopRunningAppsProvider provider(DesktopApplicationIndex::load("C"));
        for (const RunningApp& running : provider.runningApps())
            if (running.name == "Fixture Call") chosen = running;
        return chosen.has_value();
    }, 30s));
    ASSERT_EQ(chosen->id, app.pid());

    auto ops = std::shared_ptr<OpsDatabase>(OpsDatabase::open(folder / "ops.sqlite").value());
    const MeetingsDatabase::DatabaseKey key{5, 5, 5};
    auto meetings = std::shared_ptr<MeetingsDatabase>(MeetingsDatabase::open(folder / "meetings.sqlite", &key).value());
    RecordOnlyCaptureStore store({.outputDir = [&folder] { return folder / "store"; },
                                  .vaultKeys = nullptr,
                                  .meetings = meetings,
                                  .ops = ops,
                                  .now = {}});
    watchlooptest::FakeNotifier notifier;
    int meetingsChanged = 0;
    WatchLoopServices services;
    services.processMonitor = std::make_unique<AudioInputProcessMonitor>("test.audio-input-process-monitor", nullptr, 2.0s);
    const auto captureDir = folder / "captures";
    services.recorderFactory = [captureDir]() -> QCoro::Task<std::unique_ptr<RecordingProvider>> {
        co_return std::make_unique<DualSourceRecorder>(captureDir);
    };
    services.permissionChecker = []() -> QCoro::Task<HealthCheckResult> {
        co_return HealthCheckResult{PermissionStatus::healthy, PermissionStatus::healthy};
    };
    services.microphoneSelection = MicrophoneSelection::none();
    services.recordOnly = [] { return true; };
    services.activeWorkspace = [] { return WorkspaceID::personal(); };
    services.storage = &store;
    services.notifier = &notifier;
    services.meetingsDidChange = [&meetingsChanged] { ++meetingsChanged; };
    services.manualProcessExitMonitor = std::make_unique<PidfdProcessExitMonitor>();
    WatchLoop loop(std::move(services));

    auto started = loop.startManualRecording(chosen->id, chosen->name, "Standup", WorkspaceID::personal(), true);
    ASSERT_TRUE(pumpUntil([&] { return loop.isManualRecording() && loop.activeRecorder(); }, 60s)) << loop.detail();
    pumpUntil([] { return false; }, 2s);  // the tone plays for a while

    app.kill(SIGKILL);
    ASSERT_TRUE(app.wait(5s));
    ASSERT_TRUE(pumpUntil([&] { return meetingsChanged > 0; }, 60s)) << loop.detail();
    EXPECT_FALSE(loop.isManualRecording());
    EXPECT_NE(loop.state(), WatchLoopPhase::recording);
    EXPECT_TRUE(notifier.posted.empty()) << notifier.posted.front().body.toStdString();
    const auto rows = meetings->allMeetings(WorkspaceID::personal()).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Standup");
    EXPECT_EQ(rows[0].appName, std::optional<std::string>("Fixture Call"));
}

}  // namespace
