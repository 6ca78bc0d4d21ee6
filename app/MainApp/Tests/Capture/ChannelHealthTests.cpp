#include "Capture/ChannelHealthController.h"
#include "Capture/ChannelHealthMonitor.h"
#include "Capture/InputLevelMeter.h"

#include "Support/Platform/AppNotifying.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::chrono_literals;

const CaptureDate t0 = CaptureDate{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}};
CaptureDate at(double seconds) { return t0 + std::chrono::milliseconds(std::llround(seconds * 1000)); }

TEST(InputLevelMeter, RisesFastFallsSlowlyAndShowsSixteenSteps)
{
    InputLevelMeter meter;
    EXPECT_DOUBLE_EQ(meter.update(-6, -120), 0.5625);  // level 0.55, shown as 9/16
    EXPECT_DOUBLE_EQ(meter.level, 0.55);
    EXPECT_DOUBLE_EQ(meter.update(-120, -120), 0.5);  // level 0.484
    EXPECT_NEAR(meter.level, 0.484, 1e-12);

    const double before = meter.level;
    meter.update(std::nan(""), std::nan(""));  // no reading decays like silence
    EXPECT_NEAR(meter.level, before * 0.88, 1e-12);

    struct Case {
        double dbfs;
        double normalised;
    };
    for (const Case c : {Case{-60, 0}, Case{-80, 0}, Case{-33, 0.5}, Case{-6, 1}, Case{0, 1}, Case{INFINITY, 0}}) {
        SCOPED_TRACE(c.dbfs);
        EXPECT_DOUBLE_EQ(InputLevelMeter::normalised(c.dbfs), c.normalised);
    }
}

TEST(ChannelHealthMonitor, ThresholdsAreInclusive)
{
    struct Case {
        double mic;
        double app;
        bool opensEpisode;
    };
    for (const Case c : {Case{-60.0, -50.0, true}, Case{-59.99, -50.0, false}, Case{-60.0, -50.01, false}}) {
        SCOPED_TRACE(c.mic);
        ChannelHealthMonitor monitor{-60, -50, 90, std::nullopt};
        EXPECT_FALSE(monitor.update(c.mic, c.app, at(0)));
        EXPECT_EQ(monitor.episode.has_value(), c.opensEpisode);
    }
}

TEST(ChannelHealthMonitor, AnEpisodeStartsOnceAfterTheDebounceAndEndsWhenItsChannelSpeaks)
{
    ChannelHealthMonitor monitor{-60, -50, 90, std::nullopt};
    EXPECT_FALSE(monitor.update(-80, -20, at(0)));
    EXPECT_FALSE(monitor.update(-80, -20, at(89.9)));
    // The app drops between the thresholds for a while: the episode keeps counting.
    EXPECT_FALSE(monitor.update(-80, -55, at(60)));
    EXPECT_EQ(monitor.update(-80, -20, at(90)), ChannelHealthEvent::started(AudioChannel::mic, at(0)));
    EXPECT_FALSE(monitor.update(-80, -20, at(200)));
    EXPECT_FALSE(monitor.update(-55, -20, at(201)));  // between thresholds: still the same episode
    EXPECT_EQ(monitor.update(-30, -20, at(202)), ChannelHealthEvent::recovered(AudioChannel::mic));
    EXPECT_FALSE(monitor.episode);
}

TEST(ChannelHealthMonitor, SilenceOfTheOtherChannelReplacesTheEpisode)
{
    ChannelHealthMonitor monitor{-60, -50, 90, std::nullopt};
    monitor.update(-80, -20, at(0));
    ASSERT_TRUE(monitor.update(-80, -20, at(95)));
    EXPECT_EQ(monitor.update(-20, -80, at(100)), ChannelHealthEvent::recovered(AudioChannel::mic));
    EXPECT_FALSE(monitor.update(-20, -80, at(189)));
    EXPECT_EQ(monitor.update(-20, -80, at(190)), ChannelHealthEvent::started(AudioChannel::app, at(100)));

    // An episode that ends before its debounce says nothing.
    ChannelHealthMonitor early{-60, -50, 90, std::nullopt};
    early.update(-80, -20, at(0));
    EXPECT_FALSE(early.update(-20, -20, at(10)));
    EXPECT_FALSE(early.episode);
}

TEST(SilentRecordingMonitor, BothChannelsSilentForTheDebounce)
{
    SilentRecordingMonitor monitor{-60, -50, 90, std::nullopt};
    EXPECT_FALSE(monitor.update(-60, -60, at(0)));  // exactly −60 counts as silent
    EXPECT_FALSE(monitor.update(-55, -70, at(50)));  // neither silent nor speaking: keeps counting
    EXPECT_EQ(monitor.update(-120, -120, at(90)), SilentRecordingEvent::started(at(0)));
    EXPECT_FALSE(monitor.update(-120, -120, at(300)));
    EXPECT_EQ(monitor.update(-50, -120, at(301)), SilentRecordingEvent::recovered());  // −50 speaks

    SilentRecordingMonitor early{-60, -50, 90, std::nullopt};
    early.update(-120, -120, at(0));
    EXPECT_FALSE(early.update(-40, -120, at(10)));
    EXPECT_FALSE(early.episode);
}

struct Posted {
    QString title;
    QString body;
    std::optional<NotificationCategoryKind> category;
    NotificationPresentation presentation;
};

class RecordingNotifier : public AppNotifying {
public:
    using AppNotifying::notify;
    void notify(const QString& title, const QString& body, std::optional<NotificationCategoryKind> category,
                const NotificationInfo& userInfo, const NotificationPresentation& presentation) override
    {
        EXPECT_TRUE(userInfo.isEmpty());
        posted.push_back({title, body, category, presentation});
    }
    std::vector<Posted> posted;
};

class FakeRecorder : public RecordingProvider {
public:
    std::expected<void, RecorderError> start(const RecordingStart&) override { return {}; }
    std::expected<RecordingResult, RecorderError> stop() override { return std::unexpected(RecorderError::notRecording()); }
    std::expected<void, RecorderError> retarget(const CallCaptureTarget&) override { return {}; }
    std::expected<void, RecorderError> discard() override { return {}; }
    void persistCaptureProgress() override { ++progressCalls; }
    bool hasCaptureSession() const override { return session; }
    double micLevelDBFS() const override { return mic; }
    double appLevelDBFS() const override { return app; }
    std::optional<audiotap::CaptureWriteReport> appWriteReport() const override { return appReport; }
    std::optional<audiotap::CaptureWriteReport> micWriteReport() const override { return micReport; }

    bool session = true;
    double mic = -20;
    double app = -20;
    audiotap::CaptureWriteReport appReport;
    audiotap::CaptureWriteReport micReport;
    int progressCalls = 0;
};

struct Controller {
    RecordingNotifier notifier;
    bool indicator = true;
    double debounce = 90;
    ChannelHealthController controller{notifier, [this] { return debounce; }, [this] { return indicator; }};
};

TEST(ChannelHealthController, ChannelSilenceRaisesItsFlagAndNotifiesOnce)
{
    Controller c;
    FakeRecorder recorder;
    recorder.mic = -80;
    QSignalSpy micFlag(&c.controller, &ChannelHealthController::micSilentActiveChanged);
    for (int tick = 0; tick <= 1200; ++tick) c.controller.applyTick(recorder, at(tick / 10.0));
    EXPECT_TRUE(c.controller.micSilentActive());
    EXPECT_EQ(micFlag.count(), 1);
    ASSERT_EQ(c.notifier.posted.size(), 1u);
    const Posted& posted = c.notifier.posted.front();
    EXPECT_EQ(posted.title, "Capture Channel Silent");
    EXPECT_EQ(posted.body, "The microphone has been silent for a while, but app audio is still coming through. "
                           "Check that the microphone isn't muted or disconnected.");
    EXPECT_EQ(posted.category, NotificationCategoryKind::openApp);
    EXPECT_EQ(posted.presentation.interruptionLevel, NotificationInterruptionLevel::timeSensitive);
    EXPECT_TRUE(posted.presentation.playsSound);
    EXPECT_FALSE(posted.presentation.threadIdentifier);
    EXPECT_EQ(recorder.progressCalls, 1201);

    recorder.mic = -20;
    c.controller.applyTick(recorder, at(121));
    EXPECT_FALSE(c.controller.micSilentActive());
    EXPECT_EQ(c.notifier.posted.size(), 1u);  // recovery is not notified
}

TEST(ChannelHealthController, TheOtherNotificationTexts)
{
    Controller c;
    {
        FakeRecorder recorder;
        recorder.app = -80;
        c.controller.applyTick(recorder, at(0));
        c.controller.applyTick(recorder, at(90));
        ASSERT_EQ(c.notifier.posted.size(), 1u);
        EXPECT_TRUE(c.controller.appSilentActive());
        EXPECT_EQ(c.notifier.posted.back().body,
                  "No app audio is coming from the call, but the microphone is still recording. Check the app's audio output "
                  "and the System Audio Recording permission.");
    }
    c.controller.stop();
    c.notifier.posted.clear();
    {
        FakeRecorder recorder;
        recorder.session = false;  // no capture session: both read −120
        recorder.mic = 0;
        recorder.app = 0;
        c.controller.applyTick(recorder, at(0));
        c.controller.applyTick(recorder, at(90));
        ASSERT_EQ(c.notifier.posted.size(), 1u);
        EXPECT_TRUE(c.controller.recordingSilentActive());
        EXPECT_FALSE(c.controller.micSilentActive());
        EXPECT_EQ(c.notifier.posted.back().title, "Recording Appears Silent");
        EXPECT_EQ(c.notifier.posted.back().body,
                  "No audio has been recorded since this recording started. Check that the microphone isn't muted and that "
                  "the meeting app is playing sound.");
    }
}

TEST(ChannelHealthController, SaveFailuresAreLatchedAndNotifiedOnceEvenWithTheIndicatorOff)
{
    Controller c;
    c.indicator = false;
    FakeRecorder recorder;
    recorder.mic = -80;  // would be a silence episode if the indicator were on
    recorder.appReport.fail("write", 28);
    recorder.micReport.pathLost = true;
    c.controller.applyTick(recorder, at(0));
    recorder.appReport = {};
    recorder.micReport = {};
    for (int tick = 1; tick <= 20; ++tick) c.controller.applyTick(recorder, at(tick * 10.0));

    EXPECT_TRUE(c.controller.appSaveFailedActive());
    EXPECT_TRUE(c.controller.micSaveFailedActive());
    EXPECT_FALSE(c.controller.micSilentActive());
    ASSERT_EQ(c.notifier.posted.size(), 2u);
    EXPECT_EQ(c.notifier.posted[0].title, "App Audio Not Saving");
    EXPECT_EQ(c.notifier.posted[0].body,
              "App audio is not being saved. Microphone recording continues if available. Check storage and export diagnostics.");
    EXPECT_EQ(c.notifier.posted[1].title, "Microphone Audio Not Saving");
    EXPECT_EQ(c.notifier.posted[1].body,
              "Microphone audio is not being saved. App audio continues if available. Check the Microphone permission and storage.");
    EXPECT_GT(c.controller.inputLevel(), 0.0);  // the level goes on
    EXPECT_EQ(recorder.progressCalls, 21);

    c.controller.stop();
    EXPECT_FALSE(c.controller.appSaveFailedActive());
    EXPECT_FALSE(c.controller.micSaveFailedActive());
    EXPECT_EQ(c.controller.inputLevel(), 0.0);
}

TEST(ChannelHealthController, ForcedFlagsDoNotHoldBackASilenceNotification)
{
    Controller c;
    c.controller.applyForcedFlagsForE2E(true, false, true);
    EXPECT_TRUE(c.controller.micSilentActive());
    EXPECT_TRUE(c.controller.recordingSilentActive());
    FakeRecorder recorder;
    recorder.mic = -80;
    c.controller.applyTick(recorder, at(0));
    c.controller.applyTick(recorder, at(90));
    EXPECT_EQ(c.notifier.posted.size(), 1u);

    const auto env = [](std::map<std::string, std::string> values) {
        return [values](const char* name) -> const char* {
            const auto found = values.find(name);
            return found == values.end() ? nullptr : found->second.c_str();
        };
    };
    EXPECT_EQ(ForcedSilenceFlags::fromEnvironment(env({{"TALLYHOLLOW_DEBUG_FORCE_MIC_SILENT", "1"},
                                                       {"TALLYHOLLOW_DEBUG_FORCE_APP_SILENT", "true"},
                                                       {"TALLYHOLLOW_DEBUG_FORCE_RECORDING_SILENT", "1"}})),
              (ForcedSilenceFlags{true, false, true}));
    EXPECT_EQ(ForcedSilenceFlags::fromEnvironment(env({})), ForcedSilenceFlags{});
}

TEST(ChannelHealthController, TicksTenTimesASecondUntilStoppedAndStartTwiceKeepsTheFirst)
{
    Controller c;
    FakeRecorder recorder;
    QSignalSpy level(&c.controller, &ChannelHealthController::inputLevelChanged);
    QElapsedTimer running;
    running.start();
    c.controller.start([&]() -> RecordingProvider* { return &recorder; });
    ASSERT_TRUE(c.controller.isRunning());
    c.debounce = 5;
    c.controller.start([]() -> RecordingProvider* { return nullptr; });  // ignored: already running
    EXPECT_EQ(c.controller.channelHealthMonitor().debounceSeconds, 90);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.progressCalls >= 3; }, 30'000));
    // A busy machine makes ticks late, never more frequent than ten a second.
    EXPECT_LE(recorder.progressCalls, running.elapsed() / 100 + 1);
    EXPECT_GT(c.controller.inputLevel(), 0.0);
    EXPECT_GE(level.count(), 1);

    c.controller.stop();
    const int calls = recorder.progressCalls;
    QTest::qWait(250);
    EXPECT_EQ(recorder.progressCalls, calls);
    EXPECT_EQ(c.controller.inputLevel(), 0.0);

    // A new start rebuilds the monitors with the setting as it is now.
    c.controller.start([&]() -> RecordingProvider* { return &recorder; });
    EXPECT_EQ(c.controller.channelHealthMonitor().debounceSeconds, 5);
    EXPECT_EQ(c.controller.silentRecordingMonitor().debounceSeconds, 5);
    c.controller.stop();
}

}  // namespace
