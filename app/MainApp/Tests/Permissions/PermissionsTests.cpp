#include "Permissions/PermissionsController.h"

#include "Support/Platform/AppNotifying.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using S = PermissionStatus;
using P = PermissionProblem;
using namespace std::chrono_literals;

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HealthCheckResult, BlockingProblemsAndTheirTexts)
{
    struct Case {
        HealthCheckResult result;
        bool requiresMicrophone;
        std::vector<P> problems;
        std::string summary;
    };
    const Case cases[] = {
        {{S::notDetermined, S::denied}, false, {}, "microphone=denied"},
        {{S::notDetermined, S::denied}, true, {P::microphoneDenied}, "microphone=denied"},
        {{S::broken, S::broken}, true, {P::systemAudioRecordingBroken, P::microphoneBroken},
         "system-audio-recording=broken,microphone=broken"},
        {{S::denied, S::healthy}, false, {P::systemAudioRecordingDenied}, "system-audio-recording=denied"},
        {{S::healthy, S::notDetermined}, true, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(c.result.blockingProblems(c.requiresMicrophone), c.problems);
        EXPECT_EQ(c.result.logSummary(), c.summary);
    }
    EXPECT_EQ(HealthCheckResult({S::broken, S::broken}).notificationBody(true),
              "System Audio Recording isn't delivering any sound. Check the output device in your sound settings\n"
              "Microphone isn't sending any sound. Check it in your sound settings, or choose another one in "
              "Settings \u25B8 Audio");
    EXPECT_EQ(HealthCheckResult({S::notDetermined, S::denied}).notificationBody(true), "Microphone permission denied");
    EXPECT_EQ(HealthCheckResult({S::healthy, S::healthy}).notificationBody(true), "");
}

struct Posted {
    QString title;
    QString body;
    std::optional<NotificationCategoryKind> category;
    NotificationInfo userInfo;
};

class RecordingNotifier : public AppNotifying {
public:
    using AppNotifying::notify;
    void notify(const QString& title, const QString& body, std::optional<NotificationCategoryKind> category,
                const NotificationInfo& userInfo, const NotificationPresentation&) override
    {
        posted.push_back({title, body, category, userInfo});
    }
    std::vector<Posted> posted;
};

struct ControllerFixture {
    ControllerFixture()
        : log(folder / "permission.log"),
          controller(
              notifier, log,
              [this](bool, MicrophoneHealthCheckMode) -> QCoro::Task<HealthCheckResult> {
                  ++probes;
                  co_return next;
              },
              [this] { return now; })
    {
    }
    TemporaryFolder folder;
    RecordingNotifier notifier;
    PermissionDebugLog log;
    HealthCheckResult next{S::notDetermined, S::healthy};
    int probes = 0;
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};
    PermissionsController controller;
};

TEST(PermissionsController, ChecksAreThrottledFromTheLastFinishedOne)
{
    ControllerFixture f;
    QCoro::waitFor(f.controller.check(true, 3.0s));
    EXPECT_EQ(f.probes, 1) << "no earlier check: probes";
    f.now += 1s;
    QCoro::waitFor(f.controller.check(true, 3.0s));
    EXPECT_EQ(f.probes, 1);
    QCoro::waitFor(f.controller.check(true));
    EXPECT_EQ(f.probes, 2) << "no interval: always probes";
    f.now += 4s;
    QCoro::waitFor(f.controller.check(true, 3.0s));
    EXPECT_EQ(f.probes, 3);
    EXPECT_EQ(f.controller.lastCheckAt(), f.now);
}

TEST(PermissionsController, AnnouncesEachNewSetOfProblemsOnce)
{
    ControllerFixture f;
    const HealthCheckResult denied{S::notDetermined, S::denied};
    f.controller.handle(denied, true);
    f.controller.handle(denied, true);
    ASSERT_EQ(f.notifier.posted.size(), 1u);
    EXPECT_EQ(f.notifier.posted[0].title, "Recording Unavailable");
    EXPECT_EQ(f.notifier.posted[0].body, "Microphone permission denied");
    EXPECT_EQ(f.notifier.posted[0].category, NotificationCategoryKind::permissionProblem);
    EXPECT_EQ(f.notifier.posted[0].userInfo.value("settingsURL"),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");

    f.controller.handle(denied, false);  // not required any more: no problem on either side
    EXPECT_EQ(f.notifier.posted.size(), 1u);
    f.controller.handle({S::notDetermined, S::healthy}, true);
    f.controller.handle(denied, true);
    EXPECT_EQ(f.notifier.posted.size(), 2u) << "cleared, then denied again";

    // A refused recording start is kept across live checks, which never know it.
    f.controller.updateSystemAudioStatus(S::denied, true);
    ASSERT_EQ(f.notifier.posted.size(), 3u);
    EXPECT_EQ(f.notifier.posted[2].body, "Multiple permissions need attention. Open Settings to fix them.");
    EXPECT_TRUE(f.notifier.posted[2].userInfo.isEmpty());
    f.controller.handle({S::notDetermined, S::healthy}, true);
    EXPECT_EQ(f.controller.health(), (HealthCheckResult{S::denied, S::healthy}));
    ASSERT_EQ(f.notifier.posted.size(), 4u);
    EXPECT_EQ(f.notifier.posted[3].userInfo.value("settingsURL"),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture");

    EXPECT_NE(contents(f.log.path()).find("] [PermissionHealthCheck] systemAudio=denied mic=healthy requiresMic=true "
                                          "healthy=false problems=[systemAudioRecordingDenied]\n"),
              std::string::npos);
}

TEST(PermissionHealthCheck, PeakOfTheFirstChannel)
{
    const float stereo[] = {0.1f, -0.9f, -0.5f, 0.2f};
    EXPECT_FLOAT_EQ(PermissionHealthCheck::peakAmplitude(stereo, 2), 0.5f);
    EXPECT_FLOAT_EQ(PermissionHealthCheck::peakAmplitude({}, 1), 0.0f);
}

}  // namespace
