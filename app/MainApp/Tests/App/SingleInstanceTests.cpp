// Two real application processes over one data folder, on the test session bus.
#include "Support/SingleInstance.h"

#include "TemporaryFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class TwoLaunches : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "needs a session bus: run the tests through scripts/with-test-services";
    }

    std::unique_ptr<QProcess> start(const std::filesystem::path& dataDir, const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TALLYHOLLOW_DATA_DIR"), QString::fromStdString(dataDir.string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(m_folder.path().string()));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QString::fromUtf8(TALLYHOLLOW_BINARY), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // A launch on a busy machine can take long to reach the bus, so the wait ends on the answer or
    // on the process having exited; the deadline only guards against a hang.
    static bool waitForService(const QString& service, bool registered, const QProcess* process = nullptr)
    {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(service) == registered) {
                return true;
            }
            if (registered && process && process->state() == QProcess::NotRunning) {
                return false;
            }
            QTest::qWait(50);
        }
        return false;
    }

    static void stop(QProcess& process)
    {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    TemporaryFolder m_folder;
};

TEST_F(TwoLaunches, SecondLaunchHandsItsSwitchesToTheRunningInstanceAndExits)
{
    const auto dataDir = m_folder / "data";
    auto first = start(dataDir);
    const QString service = InstanceActivation::serviceName(dataDir);
    ASSERT_TRUE(waitForService(service, true, first.get())) << first->readAll().toStdString();

    struct stat info {};
    ASSERT_EQ(::stat(dataDir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    struct Case {
        QStringList arguments;
        const char* request;
    };
    const Case cases[] = {
        {{}, "show_main_window_requested ask=false live_captions=false"},
        {{QStringLiteral("--ask")}, "show_main_window_requested ask=true live_captions=false"},
        // Only the switches the running instance honours travel; the rest stay with the launch.
        {{QStringLiteral("--auto-watch"), QStringLiteral("--live-captions")},
         "show_main_window_requested ask=false live_captions=true"},
    };
    QByteArray output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto second = start(dataDir, c.arguments);
        ASSERT_TRUE(second->waitForFinished(60000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);

        // The first instance was asked to show its main window and is still running.
        QDeadlineTimer deadline(10000);
        while (!output.contains(c.request) && !deadline.hasExpired()) {
            first->waitForReadyRead(200);
            output += first->readAll();
        }
        EXPECT_TRUE(output.contains(c.request)) << output.toStdString();
        EXPECT_EQ(first->state(), QProcess::Running);
    }

    stop(*first);
    EXPECT_TRUE(waitForService(service, false));
}

TEST_F(TwoLaunches, DifferentDataFoldersRunSideBySide)
{
    auto one = start(m_folder / "one");
    auto two = start(m_folder / "two");
    EXPECT_TRUE(waitForService(InstanceActivation::serviceName(m_folder / "one"), true, one.get()));
    EXPECT_TRUE(waitForService(InstanceActivation::serviceName(m_folder / "two"), true, two.get()));
    EXPECT_EQ(one->state(), QProcess::Running);
    EXPECT_EQ(two->state(), QProcess::Running);
    stop(*one);
    stop(*two);
}

TEST(SingleInstanceLock, HeldUntilReleased)
{
    TemporaryFolder folder;
    {
        auto first = SingleInstanceLock::acquire(folder.path());
        ASSERT_TRUE(first);
        const auto second = SingleInstanceLock::acquire(folder.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, SingleInstanceError::Kind::heldByAnotherInstance);
    }
    EXPECT_TRUE(SingleInstanceLock::acquire(folder.path()));
}

}  // namespace
