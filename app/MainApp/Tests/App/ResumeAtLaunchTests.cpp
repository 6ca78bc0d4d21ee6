// The built application as its own process, with the model server on loopback serving the tiny
// stand-ins of the public releases: work cut off by a quit goes on at the next launch by itself.
#include "AppProcessHarness.h"
#include "Inference/PublicModelDefaults.h"
#include "Support/SingleInstance.h"

#include "Support/NginxServer.h"
#include "Support/PublicReleases.h"

#include "../../../../Vocalbrook/Tests/Diarizer/Support/DiarizerStandIns.h"
#include <ScriptedAsrModels.h>
#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

using apptest::AppProcess;
namespace vbt = vocalbrook::testing;

QString program()
{
    return QString::fromUtf8(TALLYHOLLOW_BINARY);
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

// "state" per job, in queue order, as the application saved it.
QStringList savedStates(const std::filesystem::path& opsDB)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), QString::fromStdString(opsDB.string()),
                                             QStringLiteral("SELECT state FROM queue_job ORDER BY position;")});
    sqlite.waitForFinished(30'000);
    return QString::fromUtf8(sqlite.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Reads the application's output until the saved queue is what `done` wants.
bool waitForSaved(AppProcess& app, const std::filesystem::path& opsDB, const std::function<bool(const QStringList&)>& done)
{
    QDeadlineTimer deadline(apptest::launchTimeoutMs);
    while (!deadline.hasExpired()) {
        if (done(savedStates(opsDB))) {
            return true;
        }
        app.pump(200);
    }
    return false;
}

class ResumeAtLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "needs a session bus: run the tests through scripts/with-test-services";
        for (const auto& entry : PublicModelDefaults::all()) {
            const auto set = vocalbrook::publicModelSet(entry.releaseRepo, entry.variant);
            ASSERT_TRUE(set) << entry.stableID;
            hubtest::publishPublicSet(m_www.path(), *set);
        }
        // Two voices taking turns, as a short call would.
        for (const char* name : {"first", "second"}) {
            const auto recording = vbt::makeTwoVoiceRecording(
                m_folder.path(),
                {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
                 {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"}},
                16.0);
            vbt::writeFloatWav(m_folder / (std::string(name) + ".wav"), recording.samples);
        }
    }

    std::map<QString, QString> environment() const
    {
        return {{"MODEL_REGISTRY_URL", QString::fromStdString(m_nginx.origin())}};
    }

    QDBusMessage addFiles(const AppProcess& app)
    {
        QDBusInterface intents(InstanceActivation::serviceName(app.dataDir()),
                               QStringLiteral("/com/tallyhollow/Tallyhollow/Intents"),
                               QStringLiteral("com.tallyhollow.Tallyhollow.Intents"));
        intents.setTimeout(apptest::launchTimeoutMs);
        return intents.call(QStringLiteral("AddMeetingFromFiles"),
                            QStringList {QString::fromStdString((m_folder / "first.wav").string()),
                                         QString::fromStdString((m_folder / "second.wav").string())});
    }

    TemporaryFolder m_folder;
    hubtest::TestFolder m_www;
    hubtest::NginxServer m_nginx {m_www.path()};
};

}  // namespace

TEST_F(ResumeAtLaunch, WorkCutOffByAQuitGoesOnAtTheNextLaunchAndANamingWaitComesBackAsItWas)
{
    const struct {
        const char* name;
        QByteArray quitAt;  // the second file's line after which the session ends
        bool transcribed;  // whether its transcription had finished by then
    } cases[] = {
        {"while the second file is transcribed", "transcription_start", false},
        {"once its transcription has finished", "transcription_complete", true},
    };
    apptest::NotificationDaemonMock server(m_folder / "notifications.log");
    ASSERT_TRUE(server.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder home;
        const auto ops = home.path() / "data" / "ops.sqlite";

        QString cutAt;
        {
            AppProcess app(home.path());
            ASSERT_TRUE(app.start(program(), {}, environment()));
            ASSERT_TRUE(waitForIntents(app)) << app.output().toStdString();
            const QDBusReply<int> added = addFiles(app);
            ASSERT_TRUE(added.isValid()) << added.error().message().toStdString();
            ASSERT_EQ(added.value(), 2);
            // The first waits for names before the second is taken up; then the session ends.
            QDeadlineTimer deadline(apptest::launchTimeoutMs);
            while (app.countLines(c.quitAt) < 2 && !deadline.hasExpired()) {
                app.pump(10);
            }
            ASSERT_EQ(app.countLines(c.quitAt), 2) << app.output().toStdString();
            // The naming wait's notification is asked for asynchronously: on a busy machine it
            // can still be on its way here, so it is awaited while the application runs.
            ASSERT_TRUE(server.waitForNotify("Review Speakers")) << server.log().toStdString();
            ASSERT_TRUE(app.signalAndWait(SIGTERM)) << app.output().toStdString();
            const QStringList atQuit = savedStates(ops);
            ASSERT_EQ(atQuit.size(), 2) << atQuit.join(QLatin1Char(',')).toStdString();
            ASSERT_EQ(atQuit[0], QLatin1String("speakerNamingPending"));
            cutAt = atQuit[1];
        }
        SCOPED_TRACE("cut off while " + cutAt.toStdString());
        ASSERT_NE(cutAt, QLatin1String("speakerNamingPending")) << "the quit came too late to cut anything off";

        AppProcess again(home.path());
        ASSERT_TRUE(again.start(program(), {}, environment()));
        // Nobody adds anything: the launch itself takes the saved work up.
        ASSERT_TRUE(again.waitForLine("pipeline_launch decision=buildNow")) << again.output().toStdString();
        ASSERT_TRUE(again.waitForLine("Restored 2 jobs from snapshot")) << again.output().toStdString();
        ASSERT_TRUE(waitForSaved(again, ops, [](const QStringList& states) {
            return states == QStringList {QStringLiteral("speakerNamingPending"), QStringLiteral("speakerNamingPending")};
        })) << again.output().toStdString();
        again.pump(0);
        // A finished transcription is not started over; an unfinished one is done again.
        EXPECT_EQ(again.countLines("transcription_start"), c.transcribed ? 0 : 1) << again.output().toStdString();
        EXPECT_EQ(again.countLines("transcription_resumed"), c.transcribed ? 1 : 0) << again.output().toStdString();
        // Neither the wait for names nor the work that went on by itself is reported as stopped part-way.
        EXPECT_EQ(again.countLines("stage_state_interrupted"), 0) << again.output().toStdString();
        EXPECT_FALSE(server.log().contains("Processing Interrupted")) << server.log().toStdString();
    }
}
