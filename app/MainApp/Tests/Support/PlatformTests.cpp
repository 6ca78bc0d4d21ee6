// The notification router and foreground rule, the login entry, the relaunch helper and the
// boot-clock timer.
#include "Support/Platform/AppRelaunch.h"
#include "Support/Platform/BootClockTimer.h"
#include "Support/Platform/DesktopNotifications.h"
#include "Support/Platform/LoginItem.h"
#include "Support/Platform/NotificationManager.h"
#include "Support/Platform/NotificationRouter.h"

#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using Routed = NotificationRoutedAction;
using RKind = NotificationRoutedAction::Kind;
const QString tap = QString::fromLatin1(DesktopNotifications::defaultActionIdentifier);

TEST(NotificationRouting, EveryCategoryActionAndUserInfoCase)
{
    const NotificationInfo none;
    const NotificationInfo slug {{"meetingSlug", "standup"}};
    const NotificationInfo emptySlug {{"meetingSlug", ""}};
    const NotificationInfo job {{"jobID", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"}};
    const NotificationInfo url {{"settingsURL", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}};
    const NotificationInfo badURL {{"settingsURL", "::not a url"}};
    const auto act = [](RKind kind, QString text = {}) { return std::optional(Routed {kind, std::move(text), {}, {}}); };
    const std::optional<Routed> nothing;
    const struct {
        const char* name;
        QString category;
        QString action;
        NotificationInfo info;
        std::optional<Routed> routed;
    } cases[] = {
        {"permission tap with URL", "permissionProblem", tap, url, act(RKind::openSystemSettings, url.value("settingsURL"))},
        {"permission tap without URL", "permissionProblem", tap, none, act(RKind::openPermissionSettings)},
        {"permission tap with a bad URL", "permissionProblem", tap, badURL, act(RKind::openPermissionSettings)},
        {"permission other action", "permissionProblem", "nameSpeakers", url, nothing},
        {"download tap", "localModelUnavailable", tap, job, act(RKind::downloadModelAndRetry, job.value("jobID"))},
        {"download button", "localModelUnavailable", "downloadModelAndRetry", job,
         act(RKind::downloadModelAndRetry, job.value("jobID"))},
        {"download without job", "localModelUnavailable", "downloadModelAndRetry", none, nothing},
        {"download tap without job", "localModelUnavailable", tap, none, nothing},
        {"interrupted tap with slug", "processingInterrupted", tap, slug, act(RKind::showMeeting, "standup")},
        {"interrupted tap without slug", "processingInterrupted", tap, none, act(RKind::showApp)},
        {"continue with slug", "processingInterrupted", "continueProcessing", slug, act(RKind::continueProcessing, "standup")},
        {"continue without slug", "processingInterrupted", "continueProcessing", none, nothing},
        {"interrupted other action", "processingInterrupted", "changeWorkspace", slug, nothing},
        {"failed tap with slug", "processingFailed", tap, slug, act(RKind::showMeeting, "standup")},
        {"retry with slug", "processingFailed", "retryProcessing", slug, act(RKind::continueProcessing, "standup")},
        {"retry without slug", "processingFailed", "retryProcessing", none, nothing},
        {"failed, another category's action", "processingFailed", "continueProcessing", slug, nothing},
        {"detected tap", "recordingStarted", tap, none, act(RKind::showWorkspaces)},
        {"change workspace", "recordingStarted", "changeWorkspace", none, act(RKind::showWorkspaces)},
        {"detected other action", "recordingStarted", "continueProcessing", none, nothing},
        {"failure tap", "openApp", tap, none, act(RKind::showApp)},
        {"failure other action", "openApp", "nameSpeakers", none, nothing},
        {"summary ready tap", "openMeeting", tap, slug, act(RKind::showMeeting, "standup")},
        {"summary ready with an empty slug", "openMeeting", tap, emptySlug, act(RKind::showApp)},
        {"download failed tap", "openSettings", tap, none,
         std::optional(Routed {RKind::showSettings, {}, "protocolTab", "summaryModel"})},
        {"download failed other action", "openSettings", "downloadModelAndRetry", none, nothing},
        {"review tap", "nameSpeakers", tap, job, act(RKind::showSpeakerNaming, job.value("jobID"))},
        {"review button", "nameSpeakers", "nameSpeakers", job, act(RKind::showSpeakerNaming, job.value("jobID"))},
        {"review without job", "nameSpeakers", tap, none, act(RKind::showSpeakerNaming)},
        {"review other action", "nameSpeakers", "continueProcessing", none, nothing},
        {"no category", "", tap, slug, nothing},
        {"unknown category", "somethingElse", tap, slug, nothing},
        {"the desktop's own default action name", "openApp", "default", none, nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NotificationRouter::route(c.category, c.action, c.info), c.routed);
    }
}

TEST(NotificationForegroundRule, TheMainWindowInFrontQuietsNotifications)
{
    using Level = NotificationInterruptionLevel;
    const NotificationPresentation standard;
    const struct {
        const char* name;
        std::optional<NotificationCategoryKind> category;
        bool mainKey;
        Level level;
        bool sound;
    } cases[] = {
        {"review speakers in front: banner, silent", NotificationCategoryKind::nameSpeakers, true, Level::active, false},
        {"summary ready in front: list only", NotificationCategoryKind::openMeeting, true, Level::passive, false},
        {"no category in front", std::nullopt, true, Level::passive, false},
        {"main window not in front", NotificationCategoryKind::openMeeting, false, Level::active, true},
        {"review speakers behind", NotificationCategoryKind::nameSpeakers, false, Level::active, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = NotificationManager::foregroundPresentation(c.category, standard, c.mainKey);
        EXPECT_EQ(shown.interruptionLevel, c.level);
        EXPECT_EQ(shown.playsSound, c.sound);
    }
}

TEST(DesktopEntryExec, QuotedArgumentsReadBackAsWritten)
{
    const std::string paths[] = {
        "/usr/bin/tallyhollow",
        "/home/a b/My Apps/Tallyhollow",
        "/opt/we\"ird/$HOME/`x`/back\\slash",
        "/tmp/100%/app",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const auto quoted = DesktopEntryExec::quoteArgument(path);
        ASSERT_TRUE(quoted);
        const auto split = DesktopEntryExec::split(*quoted + " --login-item");
        ASSERT_TRUE(split);
        EXPECT_EQ(*split, (std::vector<std::string> {path, "--login-item"}));
    }
    EXPECT_EQ(DesktopEntryExec::quoteArgument("/a\\b"), "\"/a\\\\\\\\b\"") << "four backslashes stand for one";
    EXPECT_EQ(DesktopEntryExec::quoteArgument("/tmp/line\nbreak"), std::nullopt);
    EXPECT_EQ(DesktopEntryExec::split("\"/unterminated --login-item"), std::nullopt);
}

class LoginEntry : public ::testing::Test {
protected:
    Environment environment() const { return {{"HOME", folder.path().string()}, {"XDG_CONFIG_HOME", (folder / "config").string()}}; }
    std::filesystem::path entry() const { return folder / "config" / "autostart" / "com.tallyhollow.Tallyhollow.desktop"; }
    void writeEntry(const std::string& text) const
    {
        std::filesystem::create_directories(entry().parent_path());
        std::ofstream(entry()) << text;
    }

    TemporaryFolder folder;
    const std::filesystem::path executable = "/home/someone/My Apps/tallyhollow";
};

TEST_F(LoginEntry, TurningOnWritesAnEntryThatStartsThisProgramAsALoginLaunch)
{
    MainAppLoginItem item(environment(), executable);
    EXPECT_EQ(item.entryPath(), entry());
    EXPECT_EQ(item.registrationStatus(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_EQ(item.registrationStatus(), LoginItemStatus::enabled);
    std::ifstream file(entry());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.str().find("Exec=\"/home/someone/My Apps/tallyhollow\" --login-item\n"), std::string::npos);
    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(std::filesystem::exists(entry())) << "turning off deletes the entry";
    EXPECT_EQ(item.registrationStatus(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(item.setEnabled(false)) << "turning off twice is fine";

    // Without XDG_CONFIG_HOME the entry lives under ~/.config.
    EXPECT_EQ(MainAppLoginItem::entryPath({{"HOME", "/home/x"}}),
              std::filesystem::path("/home/x/.config/autostart/com.tallyhollow.Tallyhollow.desktop"));
}

TEST_F(LoginEntry, StatusReadsWhatTheEntrySays)
{
    const std::string ours = "Exec=\"/home/someone/My Apps/tallyhollow\" --login-item\n";
    const struct {
        const char* name;
        std::string text;
        LoginItemStatus status;
    } cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\n" + ours, LoginItemStatus::enabled},
        {"hidden", "[Desktop Entry]\n" + ours + "Hidden=true\n", LoginItemStatus::notRegistered},
        {"switched off in GNOME", "[Desktop Entry]\n" + ours + "X-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/other --login-item\n", LoginItemStatus::notFound},
        {"no Exec", "[Desktop Entry]\nType=Application\n", LoginItemStatus::notFound},
        {"Exec outside the main group", "[Desktop Action x]\n" + ours, LoginItemStatus::notFound},
    };
    MainAppLoginItem item(environment(), executable);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(c.text);
        EXPECT_EQ(item.registrationStatus(), c.status);
    }
    writeEntry("[Desktop Entry]\n" + ours);
    ::chmod(entry().c_str(), 0);
    if (::geteuid() != 0) {  // root reads it anyway
        EXPECT_EQ(item.registrationStatus(), LoginItemStatus::notFound) << "unreadable";
    }
}

TEST_F(LoginEntry, AFailedChangeStillReportsTheStatusReadAfterwards)
{
    // The autostart folder's place is taken by a file: the entry cannot be written.
    std::filesystem::create_directories(folder / "config");
    std::ofstream(folder / "config" / "autostart") << "in the way";
    MainAppLoginItem item(environment(), executable);
    auto applying = item.applying(true);
    const LoginItemOutcome outcome = QCoro::waitFor(applying);
    EXPECT_EQ(outcome.status, LoginItemStatus::notRegistered);
    ASSERT_TRUE(outcome.failure);
    EXPECT_TRUE(outcome.failure->starts_with("Couldn't write the login entry")) << *outcome.failure;
}

TEST(LaunchAtLogin, InstalledBuildsAndTheRowTheyShow)
{
    const struct {
        const char* path;
        bool installed;
    } builds[] = {
        {"/usr/bin/tallyhollow", true},
        {"/opt/Tallyhollow/bin/tallyhollow", true},
        {"/home/u/.local/bin/tallyhollow", true},
        {"/home/u/src/tallyhollow/build/bin/Tallyhollow", false},
        {"/usrlocal/tallyhollow", false},
        {"/home/u/.localother/tallyhollow", false},
    };
    for (const auto& b : builds) {
        SCOPED_TRACE(b.path);
        EXPECT_EQ(LaunchAtLoginPolicy::isInstalledBuild(b.path, "/home/u"), b.installed);
    }
    using P = LaunchAtLoginPresentation;
    const struct {
        LoginItemStatus status;
        bool installed;
        P shown;
    } rows[] = {
        {LoginItemStatus::enabled, true, P {true, true, std::nullopt, false}},
        {LoginItemStatus::enabled, false, P {true, true, "Development build. This copy is registered.", false}},
        {LoginItemStatus::requiresApproval, true, P {false, true, "Approve Tallyhollow in Settings → General → Login Items.", true}},
        {LoginItemStatus::notRegistered, true, P {false, true, std::nullopt, false}},
        {LoginItemStatus::notFound, false, P {false, true, "Development build. Registers this copy of the app.", false}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(toString(r.status));
        EXPECT_EQ(LaunchAtLoginPolicy::presentation(r.status, r.installed), r.shown);
    }
}

TEST(Relaunch, TheHelperWaitsForThisProcessThenStartsTheProgramWithTheSameEnvironment)
{
    EXPECT_EQ(AppRelaunch::script(4242),
              "while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec \"$TALLYHOLLOW_RELAUNCH_BUNDLE\"");

    TemporaryFolder folder;
    const auto marker = folder / "started";
    const auto program = folder / "program with space";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$TALLYHOLLOW_DATA_DIR\" \"$TALLYHOLLOW_RELAUNCH_BUNDLE\" > \""
                           << marker.string() << ".tmp\"\nmv \"" << marker.string() << ".tmp\" \"" << marker.string() << "\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ::setenv("TALLYHOLLOW_DATA_DIR", (folder / "data").c_str(), 1);
    ::setenv("TALLYHOLLOW_RELAUNCH_BUNDLE", "/inherited/value", 1);

    // A child stands in for the application: it arranges the relaunch, lives on a while, then ends.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool started = AppRelaunch::scheduleRelaunch(QString::fromStdString(program.string())).has_value();
        ::usleep(800'000);
        ::_exit(started ? 0 : 3);
    }
    ::usleep(400'000);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "nothing starts while the old process lives";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    QElapsedTimer waited;
    waited.start();
    while (!std::filesystem::exists(marker) && waited.elapsed() < 20'000) {
        ::usleep(50'000);
    }
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the program was started again";
    std::ifstream file(marker);
    std::string dataDir, bundle;
    std::getline(file, dataDir);
    std::getline(file, bundle);
    EXPECT_EQ(dataDir, (folder / "data").string()) << "on the same data folder";
    EXPECT_EQ(bundle, program.string()) << "an inherited value is replaced";
    ::unsetenv("TALLYHOLLOW_RELAUNCH_BUNDLE");
    ::unsetenv("TALLYHOLLOW_DATA_DIR");
}

TEST(BootClockTimer, FiresOnceAfterItsDelayAndCanBeStopped)
{
    BootClockTimer timer;
    ASSERT_TRUE(timer.isValid());
    QSignalSpy fired(&timer, &BootClockTimer::fired);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(timer.start(std::chrono::milliseconds(100)));
    ASSERT_TRUE(fired.wait(10'000));
    EXPECT_GE(elapsed.elapsed(), 100);
    EXPECT_FALSE(timer.isActive());
    QTest::qWait(200);
    EXPECT_EQ(fired.count(), 1) << "one shot";

    ASSERT_TRUE(timer.start(std::chrono::milliseconds(50)));
    timer.stop();
    QTest::qWait(200);
    EXPECT_EQ(fired.count(), 1) << "a stopped timer stays quiet";
}

}  // namespace
