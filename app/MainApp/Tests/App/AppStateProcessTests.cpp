// The built application under the test services, judged from outside: its standard error, the
// operations database through sqlite3, and its desktop actions on the session bus.
#include "TemporaryFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// One launch of the application on its own data folder, offscreen.
class AppLaunch {
public:
    AppLaunch(const std::filesystem::path& home, const std::map<QString, QString>& variables)
        : m_home(home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TALLYHOLLOW_DATA_DIR"), QString::fromStdString(dataDir().string()));
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / "config").string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const auto& [name, value] : variables) {
            environment.insert(name, value);
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(TALLYHOLLOW_BINARY), {});
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~AppLaunch()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    AppLaunch(const AppLaunch&) = delete;
    AppLaunch& operator=(const AppLaunch&) = delete;

    std::filesystem::path dataDir() const { return m_home / "data"; }

    // Waits for the desktop actions on the bus (the launch is done by then) or for an exit.
    bool waitUntilReady()
    {
        QDeadlineTimer deadline(90000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.tallyhollow.Tallyhollow"))) {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }

private:
    std::filesystem::path m_home;
    QProcess m_process;
    QString m_output;
};

class AppStateProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "needs a session bus: run the tests through scripts/with-test-services";
    }
    TemporaryFolder m_folder;
};

TEST_F(AppStateProcess, ForcedVaultKindsStartLockedAndOthersDoNot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"vaultUnreadable", "failure=vaultUnreadable"},
        {"1", "failure=keyMissingButVaultExists"},
        {"VaultUnreadable", nullptr},
        {"archiveFromNewerVersion", nullptr},
    };
    for (const auto& [value, line] : cases) {
        SCOPED_TRACE(value);
        AppLaunch app(m_folder.path(), {{QStringLiteral("TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED"), QString::fromUtf8(value)}});
        ASSERT_TRUE(app.waitUntilReady()) << app.output().toStdString();
        const QString output = app.output();
        EXPECT_EQ(output.contains(QStringLiteral("meetings_store_degraded")), line != nullptr) << output.toStdString();
        if (line) {
            EXPECT_TRUE(output.contains(QString::fromUtf8(line))) << output.toStdString();
        }
    }
}

// A second of silence, enough for the queue to take it.
std::filesystem::path writeSilence(const std::filesystem::path& folder)
{
    const std::filesystem::path file = folder / "silence.wav";
    const std::uint32_t rate = 16000;
    const std::uint32_t bytes = rate * 2;
    std::ofstream out(file, std::ios::binary);
    const auto put32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    const std::vector<char> zeros(bytes, 0);
    out.write(zeros.data(), std::streamsize(zeros.size()));
    return file;
}

QString jobStates(const std::filesystem::path& opsDB)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), QString::fromStdString(opsDB.string()),
                                             QStringLiteral("SELECT state FROM queue_job ORDER BY position;")});
    sqlite.waitForFinished(10000);
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

TEST_F(AppStateProcess, AForcedThermalHoldKeepsAnAddedJobWaiting)
{
    const auto file = writeSilence(m_folder.path());
    AppLaunch app(m_folder.path(), {{QStringLiteral("TALLYHOLLOW_DEBUG_FORCE_HOLD"), QStringLiteral("thermal")}});
    ASSERT_TRUE(app.waitUntilReady()) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("processing_hold_forced name=thermal"))) << app.output().toStdString();

    QDBusInterface intents(QStringLiteral("com.tallyhollow.Tallyhollow"), QStringLiteral("/com/tallyhollow/Tallyhollow/Intents"),
                           QStringLiteral("com.tallyhollow.Tallyhollow.Intents"));
    const QDBusReply<int> added = intents.call(QStringLiteral("AddMeetingFromFiles"),
                                               QStringList {QString::fromStdString(file.string())});
    ASSERT_TRUE(added.isValid()) << added.error().message().toStdString();
    ASSERT_EQ(added.value(), 1);

    const auto ops = app.dataDir() / "ops.sqlite";
    QTRY_VERIFY_WITH_TIMEOUT(!jobStates(ops).isEmpty(), 30000);
    // Long enough for an unheld job to be picked up; the hold parks it before its first stage.
    QTest::qWait(5000);
    EXPECT_EQ(jobStates(ops), QStringLiteral("waiting"));
}

TEST_F(AppStateProcess, AForcedHoldNameIsMatchedExactly)
{
    AppLaunch app(m_folder.path(), {{QStringLiteral("TALLYHOLLOW_DEBUG_FORCE_HOLD"), QStringLiteral("Thermal")}});
    ASSERT_TRUE(app.waitUntilReady()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("processing_hold_forced"))) << app.output().toStdString();
}

}  // namespace
