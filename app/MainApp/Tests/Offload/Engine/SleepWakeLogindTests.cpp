// The copy sweeper's pass after a wake: python3-dbusmock's logind on a private bus that plays the
// system bus, sending PrepareForSleep as logind does around a suspend.
#include "Offload/Engine/OffloadCacheSweeper.h"

#include "OffloadTestSupport.h"
#include "EventLoopWait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace offloadtest;

namespace {

// A wait that never ends by itself: only a wake starts a later pass.
class NeverSleeper final : public RetentionSleeper {
public:
    void sleep(std::chrono::seconds, std::function<void()>) override { }
    void cancel() override { }
};

class LogindWake : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon.waitForReadyRead(30'000)) << "dbus-daemon did not start";
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        mock.setProcessEnvironment(environment);
        mock.start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"});
        bus.emplace(QDBusConnection::connectToBus(address, "offload-system"));
        ASSERT_TRUE(bus->isConnected());
        ASSERT_TRUE(waitUntil([&] { return bus->interface()->isServiceRegistered("org.freedesktop.login1").value(); }, 60'000))
            << "logind mock did not come up";
    }
    void TearDown() override
    {
        bus.reset();
        QDBusConnection::disconnectFromBus("offload-system");
        mock.kill();
        mock.waitForFinished();
        daemon.kill();
        daemon.waitForFinished();
    }

    // What logind sends before a suspend (true) and after the wake (false).
    void prepareForSleep(bool goingToSleep)
    {
        auto message = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                  "org.freedesktop.DBus.Mock", "EmitSignal");
        message << QString("org.freedesktop.login1.Manager") << QString("PrepareForSleep") << QString("b")
             << QVariant(QVariantList {goingToSleep});
        const QDBusMessage reply = bus->call(message);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    QProcess daemon;
    QProcess mock;
    std::optional<QDBusConnection> bus;
};

TEST_F(LogindWake, AWakeRunsAPassThatRemovesACopyExpiredDuringTheSleep)
{
    Library library;
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix});
    OffloadPlayback playback;
    playback.db = library.db;
    playback.storeDir = library.storeDir;
    std::atomic<std::int64_t> clock {10'000};
    playback.clock = [&clock] { return at(clock.load()); };

    SleepWakeWatcher watcher(*bus);
    ASSERT_TRUE(watcher.isWatching());
    OffloadCacheSweeper sweeper(playback, std::make_unique<NeverSleeper>(), &watcher);
    QSignalSpy passes(&sweeper, &OffloadCacheSweeper::passFinished);
    // A moved recording's fetched copy, used last just now: the first pass keeps it.
    ASSERT_TRUE(library.db->finishAudioMove(files[0], "D1", "m1_mix.wav", at(5000)).value_or(false));
    ASSERT_TRUE(library.db->registerAudioCache(files[0], at(10'000) + OffloadPlayback::copyLifetime));
    sweeper.start();
    ASSERT_TRUE(waitUntil([&] { return passes.count() == 1; }, 60'000));
    ASSERT_TRUE(fs::exists(library.localPath(files[0])));

    // Going to sleep starts nothing; the wake, a day later, runs a pass at once.
    clock = 10'000 + 86'400;
    prepareForSleep(true);
    prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return passes.count() == 2; }, 60'000));
    EXPECT_FALSE(fs::exists(library.localPath(files[0])));
    EXPECT_FALSE(playback.isCached(files[0]));

    // Each wake is a pass of its own.
    prepareForSleep(true);
    prepareForSleep(false);
    EXPECT_TRUE(waitUntil([&] { return passes.count() == 3; }, 60'000));
}

}  // namespace
