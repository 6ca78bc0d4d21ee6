// A call on the test sound server, end to end: a process that records a microphone and plays
// a tone to the speakers is detected, recorded by the real recorder and, in record-only mode,
// stored as a meeting once it quits. Everything is real but the notifier and the permission
// probe's answer.
#include "Detection/RecordOnlyCaptureStore.h"
#include "Detection/WatchLoop.h"

#include "../Capture/SoundServerSupport.h"
#include "Audio/RecordingStore.h"
#include "Capture/DualSourceRecorder.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "TemporaryFolder.h"
#include "WatchLoopTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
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
    ASSERT_TRUE(pumpUntil([&] { return loop.state() == WatchLoopPhase::recording && loop.activeRecorder(); }, 10s))
        << loop.detail();
    ASSERT_TRUE(loop.currentMeeting());
    EXPECT_EQ(loop.currentMeeting()->candidate.captureTarget.primaryPID, call.pid());
    pumpUntil([] { return false; }, 2s);  // the call goes on for a while

    call.kill(SIGKILL);
    ASSERT_TRUE(call.wait(5s));
    ASSERT_TRUE(pumpUntil([&] { return meetingsChanged > 0; }, 20s)) << loop.detail();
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

}  // namespace
