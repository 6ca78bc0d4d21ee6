// The built application run as its own process under the test services, offscreen, judged from
// outside: its log on standard error, the notification server on the test bus, its files.
#include "AppProcessHarness.h"
#include "Support/Platform/SecretStore.h"
#include "Support/SingleInstance.h"
#include "TestFiles.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

namespace {

using apptest::AppProcess;

class Launches : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "needs a session bus: run the tests through scripts/with-test-services";
    }

    static QString program() { return QString::fromUtf8(TALLYHOLLOW_BINARY); }

    TemporaryFolder m_folder;
};

TEST_F(Launches, ALoginLaunchStaysInTheBackgroundUnlessNothingCouldBringItBack)
{
    AppProcess app(m_folder.path());
    ASSERT_TRUE(app.start(program(), {QStringLiteral("--login-item")}));
    ASSERT_TRUE(app.waitForLine("login-item launch — staying in the background")) << app.output().toStdString();
    // Offscreen there is no tray, so the window is shown after all.
    EXPECT_TRUE(app.waitForLine("no_status_item")) << app.output().toStdString();
    EXPECT_EQ(app.countLines("login-item launch"), 1);
}

TEST_F(Launches, AFirstLaunchOpensTheSetupGuideAndSigtermTakesTheQuitPath)
{
    AppProcess app(m_folder.path());
    ASSERT_TRUE(app.start(program(), {}));
    ASSERT_TRUE(app.waitForLine("show_main target=setup")) << app.output().toStdString();
    ASSERT_TRUE(app.waitForLine("Window request 1: presented")) << app.output().toStdString();
    EXPECT_EQ(app.countLines("login-item launch"), 0);

    ASSERT_TRUE(app.signalAndWait(SIGTERM));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "a logout ends the run cleanly, not by the signal";
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(app.waitForLine("termination_requested signal=15", 0)) << app.output().toStdString();
    EXPECT_TRUE(app.waitForLine("quit watching=", 0)) << app.output().toStdString();
}

TEST_F(Launches, AutoWatchStartsThreeSecondsInUnlessSuppressed)
{
    const struct {
        const char* name;
        QStringList arguments;
        std::map<QString, QString> environment;
        bool starts;
    } cases[] = {
        {"plain", {QStringLiteral("--auto-watch")}, {}, true},
        {"suppressed by 1", {QStringLiteral("--auto-watch")}, {{"TALLYHOLLOW_DEBUG_SUPPRESS_AUTOWATCH", "1"}}, false},
        {"not suppressed by 0", {QStringLiteral("--auto-watch")}, {{"TALLYHOLLOW_DEBUG_SUPPRESS_AUTOWATCH", "0"}}, true},
        {"not suppressed by '1 '", {QStringLiteral("--auto-watch")}, {{"TALLYHOLLOW_DEBUG_SUPPRESS_AUTOWATCH", "1 "}}, true},
        {"the diagnostic mode suppresses it",
         {QStringLiteral("--audio-input-spike"), QStringLiteral("--auto-watch")}, {}, false},
        {"a suffixed argument does not count", {QStringLiteral("--auto-watch=1")}, {}, false},
    };
    // The launches run side by side, each over its own folders.
    std::vector<std::unique_ptr<TemporaryFolder>> homes;
    std::vector<std::unique_ptr<AppProcess>> apps;
    for (const auto& c : cases) {
        homes.push_back(std::make_unique<TemporaryFolder>());
        apps.push_back(std::make_unique<AppProcess>(homes.back()->path()));
        ASSERT_TRUE(apps.back()->start(program(), c.arguments, c.environment)) << c.name;
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        AppProcess& app = *apps[i];
        SCOPED_TRACE(c.name);
        const auto shown = app.waitForLine("show_main");
        ASSERT_TRUE(shown) << app.output().toStdString();
        if (c.starts) {
            const auto at = app.waitForLine("auto_watch_start");
            ASSERT_TRUE(at) << app.output().toStdString();
            EXPECT_GE(*at, 3000) << "not before 3.0 s after launch";
        }
    }
    // A launch arms its timer before it asks for the main window: three seconds past the
    // request every launch has passed its 3.0 s mark, and three more leave time for a late or
    // second start to show. Every launch is read meanwhile.
    for (auto& app : apps) {
        const qint64 until = *app->waitForLine("show_main", 0) + 6000;
        while (app->elapsed() < until) {
            for (auto& other : apps) {
                other->pump(10);
            }
        }
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        apps[i]->pump(0);
        EXPECT_EQ(apps[i]->countLines("auto_watch_start"), cases[i].starts ? 1 : 0) << apps[i]->output().toStdString();
    }
}

// The instance's desktop actions on the session bus, under the name of its own data folder;
// the answer to AddMeetingFromFiles comes once the files are queued.
QDBusMessage addMeetingFromFiles(const AppProcess& app, const std::filesystem::path& file)
{
    QDBusInterface intents(InstanceActivation::serviceName(app.dataDir()), QStringLiteral("/com/tallyhollow/Tallyhollow/Intents"),
                           QStringLiteral("com.tallyhollow.Tallyhollow.Intents"));
    intents.setTimeout(apptest::launchTimeoutMs);
    return intents.call(QStringLiteral("AddMeetingFromFiles"), QStringList {QString::fromStdString(file.string())});
}

bool waitForIntents(AppProcess& app)
{
    const QString name = InstanceActivation::serviceName(app.dataDir());
    QDeadlineTimer deadline(apptest::launchTimeoutMs);
    while (!deadline.hasExpired()) {
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(name)) {
            return true;
        }
        app.pump(100);
    }
    return false;
}

// The queue as the application saved it: "state|error" per job, read through sqlite3.
QString savedQueue(const std::filesystem::path& opsDB)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), QString::fromStdString(opsDB.string()),
                                             QStringLiteral("SELECT state || '|' || ifnull(error, '') FROM queue_job ORDER BY position;")});
    sqlite.waitForFinished(30'000);
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

TEST_F(Launches, AForcedThermalHoldKeepsAFileAddedThroughTheActionsWaiting)
{
    const struct {
        const char* value;
        bool holds;
    } cases[] = {{"thermal", true}, {"Thermal", false}};
    const auto file = testfiles::silentWav(m_folder / "added.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TemporaryFolder home;
        AppProcess app(home.path());
        ASSERT_TRUE(app.start(program(), {}, {{"TALLYHOLLOW_DEBUG_FORCE_HOLD", QString::fromLatin1(c.value)}}));
        ASSERT_TRUE(waitForIntents(app)) << app.output().toStdString();
        const QDBusReply<int> added = addMeetingFromFiles(app, file);
        ASSERT_TRUE(added.isValid()) << added.error().message().toStdString();
        ASSERT_EQ(added.value(), 1);

        const auto ops = app.dataDir() / "ops.sqlite";
        // Stored into the vault first; then a held job waits and an unheld one goes on (to
        // transcription, which fails here for want of a model).
        QString saved;
        QDeadlineTimer deadline(apptest::launchTimeoutMs);
        while (!deadline.hasExpired()) {
            saved = savedQueue(ops);
            if (!saved.isEmpty() && !saved.startsWith(QStringLiteral("storing"))
                && (!c.holds || saved.startsWith(QStringLiteral("waiting")))
                && (c.holds || !saved.startsWith(QStringLiteral("waiting")))) {
                break;
            }
            app.pump(200);
        }
        app.pump(0);
        EXPECT_EQ(app.countLines("processing_hold_forced name=thermal"), c.holds ? 1 : 0) << app.output().toStdString();
        if (c.holds) {
            EXPECT_EQ(saved, QStringLiteral("waiting|")) << app.output().toStdString();
            // Long enough for an unheld job to be taken up and fail.
            app.watchFor(5000);
            EXPECT_EQ(savedQueue(ops), QStringLiteral("waiting|")) << app.output().toStdString();
        } else {
            EXPECT_FALSE(saved.startsWith(QStringLiteral("waiting"))) << saved.toStdString();
            EXPECT_FALSE(saved.contains(QStringLiteral("Import interrupted"))) << saved.toStdString();
        }
    }
}

TEST_F(Launches, ForcedVaultKindsStartLockedAndRefuseAddedFiles)
{
    const struct {
        const char* value;
        const char* failure;  // none: a normal start
    } cases[] = {
        {"vaultUnreadable", "vaultUnreadable"},
        {"1", "keyMissingButVaultExists"},
        {"VaultUnreadable", nullptr},
        {"archiveFromNewerVersion", nullptr},
    };
    const auto file = testfiles::silentWav(m_folder / "added.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TemporaryFolder home;
        AppProcess app(home.path());
        ASSERT_TRUE(app.start(program(), {}, {{"TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED", QString::fromLatin1(c.value)}}));
        ASSERT_TRUE(waitForIntents(app)) << app.output().toStdString();
        const QDBusMessage answer = addMeetingFromFiles(app, file);
        app.pump(0);
        if (c.failure) {
            EXPECT_TRUE(app.waitForLine(QByteArray("meetings_store_degraded failure=") + c.failure, 0)) << app.output().toStdString();
            EXPECT_EQ(answer.errorName(), QStringLiteral("com.tallyhollow.Tallyhollow.Error.MeetingsLocked"));
            EXPECT_EQ(answer.errorMessage(), QStringLiteral("Your meetings are locked, so Tallyhollow cannot record or process "
                                                            "anything yet. Open the app to unlock them."));
        } else {
            EXPECT_EQ(app.countLines("meetings_store_degraded"), 0) << app.output().toStdString();
            EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        }
    }
}

// With no sound server the launch's permission check finds the microphone unusable and posts
// "Recording Unavailable" with a link to a privacy page. With no desktop sound settings to stand
// in for that page (none on this PATH), a tap shows our own permission settings.
TEST_F(Launches, WithNoSoundServerRecordingUnavailableIsPostedAndItsTapOpensAdvancedSettings)
{
    apptest::NotificationDaemonMock server(m_folder / "notifications.log");
    ASSERT_TRUE(server.start());
    std::filesystem::create_directory(m_folder / "bin");
    AppProcess app(m_folder.path());
    ASSERT_TRUE(app.start(program(), {},
                          {{"PULSE_SERVER", QString::fromStdString("unix:" + (m_folder / "no-such-socket").string())},
                           {"PATH", QString::fromStdString((m_folder / "bin").string())}}));
    ASSERT_TRUE(server.waitForNotify("Recording Unavailable")) << server.log().toStdString() << app.output().toStdString();
    // The server's first notification has id 1; a tap reports "default".
    ASSERT_TRUE(server.invokeAction(1, QStringLiteral("default")));
    EXPECT_TRUE(app.waitForLine("settings_requested tab=advanced anchor=permissions")) << app.output().toStdString();
}

}  // namespace

namespace {

// Remove All Data asked in one run is carried out by the next launch before it opens anything:
// the four folders go; exports, settings and the keyring stay.
TEST_F(Launches, RemoveAllDataIsCarriedOutByTheNextLaunchBeforeAnythingOpens)
{
    namespace fs = std::filesystem;
    const fs::path home = m_folder.path();
    const std::map<QString, QString> folders {
        {QStringLiteral("XDG_STATE_HOME"), QString::fromStdString((home / "state").string())},
        {QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((home / "cache").string())},
    };
    {
        AppProcess first(home);
        ASSERT_TRUE(first.start(program(), {}, folders));
        ASSERT_TRUE(first.waitForLine("show_main target=setup")) << first.output().toStdString();
        EXPECT_EQ(first.countLines("launch_task_skipped task=retention"), 0) << first.output().toStdString();
        ASSERT_TRUE(first.signalAndWait(SIGTERM));
    }
    ASSERT_TRUE(fs::is_directory(home / "data"));
    const auto write = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    };
    write(home / "data" / "recordings" / "old_mix.wav");
    write(home / "state" / "tallyhollow" / "logs" / "diagnostics-2026-12-15.log");
    write(home / "cache" / "com.tallyhollow.app" / "k.bin");
    write(home / "share" / "Vocalbrook" / "Models" / "m.bin");
    write(home / "Documents" / "Tallyhollow" / "Weekly sync.md");
    const auto settingsFiles = std::distance(fs::recursive_directory_iterator(home / "config"), fs::recursive_directory_iterator());
    ASSERT_GT(settingsFiles, 0);
    // Keyring items stay: the vault key the first launch put there, and a saved key of another kind.
    const SecretStore::Attributes vaultKey {{"service", "com.tallyhollow.vault"}, {"account", "root"}};
    const auto vaultKeyBefore = SecretStore::lookup(vaultKey);
    ASSERT_TRUE(vaultKeyBefore) << vaultKeyBefore.error().detail;
    ASSERT_TRUE(vaultKeyBefore->has_value());
    const SecretStore::Attributes apiKey {{"service", "com.tallyhollow.remove-all-test"},
                                          {"account", home.filename().string()}};
    ASSERT_TRUE(SecretStore::store(apiKey, "Remove All Data test", {"sk-kept", "text/plain"}));
    // The request names a process that has ended, as the relaunch leaves it.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::ofstream(home / "data" / ".remove-all-data") << gone << '\n';

    AppProcess second(home);
    ASSERT_TRUE(second.start(program(), {}, folders));
    ASSERT_TRUE(second.waitForLine("show_main target=setup")) << second.output().toStdString();
    EXPECT_EQ(second.countLines("storage_remove_all_done"), 1) << second.output().toStdString();
    EXPECT_FALSE(fs::exists(home / "data" / "recordings" / "old_mix.wav"));
    EXPECT_FALSE(fs::exists(home / "data" / ".remove-all-data"));
    // The new launch starts a fresh log there; the earlier days are gone.
    EXPECT_FALSE(fs::exists(home / "state" / "tallyhollow" / "logs" / "diagnostics-2026-12-15.log"));
    EXPECT_FALSE(fs::exists(home / "cache" / "com.tallyhollow.app"));
    EXPECT_FALSE(fs::exists(home / "share" / "Vocalbrook"));
    EXPECT_TRUE(fs::exists(home / "Documents" / "Tallyhollow" / "Weekly sync.md"));
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home / "config"), fs::recursive_directory_iterator()), settingsFiles);
    ASSERT_TRUE(second.signalAndWait(SIGTERM));
    const auto vaultKeyAfter = SecretStore::lookup(vaultKey);
    ASSERT_TRUE(vaultKeyAfter) << vaultKeyAfter.error().detail;
    EXPECT_EQ(*vaultKeyAfter, *vaultKeyBefore);
    const auto apiKeyAfter = SecretStore::lookup(apiKey);
    ASSERT_TRUE(apiKeyAfter) << apiKeyAfter.error().detail;
    ASSERT_TRUE(apiKeyAfter->has_value());
    EXPECT_EQ((*apiKeyAfter)->bytes, "sk-kept");
    (void)SecretStore::remove(apiKey);
}

}  // namespace

namespace {

// The launch task starts the sweeps: 30 s in, scratch copies of an earlier launch go and the
// sweep says what it removed.
TEST_F(Launches, TheFirstRetentionSweepComesThirtySecondsAfterLaunch)
{
    namespace fs = std::filesystem;
    const fs::path earlier = m_folder.path() / "data" / ".scratch" / "tallyhollow-decrypted" / "EARLIER-LAUNCH";
    fs::create_directories(earlier);
    std::ofstream(earlier / "decrypted.wav") << "x";
    AppProcess app(m_folder.path());
    ASSERT_TRUE(app.start(program(), {}));
    ASSERT_TRUE(app.waitForLine("show_main target=setup")) << app.output().toStdString();
    EXPECT_TRUE(fs::exists(earlier));  // nothing before the first sweep
    ASSERT_TRUE(app.waitForLine("Retention removed 1 from decryptedScratch", 60'000)) << app.output().toStdString();
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_EQ(app.countLines("Retention rule"), 0) << app.output().toStdString();
    ASSERT_TRUE(app.signalAndWait(SIGTERM));
}

}  // namespace
