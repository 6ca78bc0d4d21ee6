// The monitor against the real upowerd on a faked battery and adapter, with dbusmock standing in
// for power-profiles-daemon and logind, all on a private bus that plays the system bus.
#include "Power/PowerFacts.h"
#include "Power/PowerStateMonitor.h"
#include "Power/SystemPowerFacts.h"

#include "EventLoopWait.h"
#include "TemporaryFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

namespace {

class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                       QStringLiteral("--print-address=1")});
        if (waitUntil([this] { return m_daemon.canReadLine(); })) {
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        }
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(name());
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    const QString& address() const { return m_address; }
    QString name() const { return QStringLiteral("power-tests-") + QString::number(m_daemon.processId()); }
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, name()); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        return env;
    }
    bool hasName(const QString& service) const
    {
        return waitUntil([&] { return connection().interface()->isServiceRegistered(service).value(); });
    }

private:
    QProcess m_daemon;
    QString m_address;
};

// A helper process spoken to by lines: it answers "ready" once, then "ok" per command.
class LineHelper {
public:
    LineHelper(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start(program, arguments);
    }
    ~LineHelper()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool expect(const QByteArray& line)
    {
        if (!waitUntil([this] { return m_process.canReadLine(); }, 20'000)) {
            return false;
        }
        return m_process.readLine().trimmed() == line;
    }
    bool send(const QByteArray& command)
    {
        m_process.write(command + '\n');
        return expect("ok");
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

class DbusMock {
public:
    DbusMock(const PrivateBus& bus, const QString& templateName)
    {
        m_process.setProcessEnvironment(bus.environment());
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                         QStringLiteral("--template"), templateName});
    }
    ~DbusMock()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

std::optional<ProcessingHold> verdictOf(const PowerStateMonitor& monitor, BatteryRule rule)
{
    return ProcessingHoldVerdict::verdict(false, monitor.facts(), rule);
}

class PowerSystemBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    }

    std::unique_ptr<PowerStateMonitor> startMonitor()
    {
        auto monitor = std::make_unique<PowerStateMonitor>(
            std::make_unique<SystemPowerFactsReader>(bus.connection(), thermal.path()));
        monitor->start();
        return monitor;
    }

    void setProfile(const QString& profile)
    {
        QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("net.hadess.PowerProfiles"),
                                                          QStringLiteral("/net/hadess/PowerProfiles"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Set"));
        set << QStringLiteral("net.hadess.PowerProfiles") << QStringLiteral("ActiveProfile")
            << QVariant::fromValue(QDBusVariant(profile));
        const QDBusMessage reply = bus.connection().call(set);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    PrivateBus bus;
    TemporaryFolder thermal;
};

TEST_F(PowerSystemBus, RealUpowerdBatteryAdapterAndPowerSaverDecideTheHold)
{
    LineHelper battery(QStringLiteral("umockdev-run"),
                       {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), QString::fromUtf8(TALLYHOLLOW_FAKE_BATTERY)},
                       bus.environment());
    ASSERT_TRUE(battery.expect("ready")) << battery.process().readAllStandardError().toStdString();
    ASSERT_TRUE(bus.hasName(QStringLiteral("org.freedesktop.UPower")));
    ASSERT_TRUE(battery.send("charge 19000000"));

    auto monitor = startMonitor();
    ASSERT_TRUE(waitUntil([&] { return monitor->facts().percent == 19; }))
        << "percent " << monitor->facts().percent.value_or(-1);
    EXPECT_TRUE(monitor->facts().hasInternalBattery);
    EXPECT_FALSE(monitor->facts().onACPower);
    EXPECT_EQ(verdictOf(*monitor, BatteryRule::waitIfLow), ProcessingHold::lowBattery(19));

    // The daemon's own signal brings the new charge: 20 % no longer waits under "wait if low".
    ASSERT_TRUE(battery.send("charge 20000000"));
    ASSERT_TRUE(waitUntil([&] { return monitor->facts().percent == 20; }));
    EXPECT_EQ(verdictOf(*monitor, BatteryRule::waitIfLow), std::nullopt);
    EXPECT_EQ(verdictOf(*monitor, BatteryRule::waitForPower), ProcessingHold::onBattery());

    ASSERT_TRUE(battery.send("ac 1"));
    ASSERT_TRUE(waitUntil([&] { return monitor->facts().onACPower; }));
    EXPECT_EQ(verdictOf(*monitor, BatteryRule::waitForPower), std::nullopt);

    // power-profiles-daemon appearing later, then switching to power saving.
    DbusMock profiles(bus, QStringLiteral("power_profiles_daemon"));
    ASSERT_TRUE(bus.hasName(QStringLiteral("net.hadess.PowerProfiles")));
    setProfile(QStringLiteral("power-saver"));
    ASSERT_TRUE(waitUntil([&] { return monitor->facts().lowPowerMode; }));
    EXPECT_EQ(verdictOf(*monitor, BatteryRule::writeUpNow), ProcessingHold::lowPowerMode());
    setProfile(QStringLiteral("balanced"));
    ASSERT_TRUE(waitUntil([&] { return !monitor->facts().lowPowerMode; }));
}

TEST_F(PowerSystemBus, DesktopWithPowerSaverAndHeatFromTheThermalZones)
{
    DbusMock profiles(bus, QStringLiteral("power_profiles_daemon"));
    ASSERT_TRUE(bus.hasName(QStringLiteral("net.hadess.PowerProfiles")));
    setProfile(QStringLiteral("power-saver"));
    auto monitor = startMonitor();
    ASSERT_TRUE(waitUntil([&] { return monitor->facts().lowPowerMode; }));
    // No UPower: no battery, on mains, and a desktop is never held for power saving.
    EXPECT_FALSE(monitor->facts().hasInternalBattery);
    EXPECT_TRUE(monitor->facts().onACPower);
    EXPECT_EQ(verdictOf(*monitor, BatteryRule::waitForPower), std::nullopt);

    std::filesystem::create_directories(thermal.path() / "thermal_zone0");
    std::ofstream(thermal.path() / "thermal_zone0" / "trip_point_0_type") << "passive\n";
    std::ofstream(thermal.path() / "thermal_zone0" / "trip_point_0_temp") << "90000\n";
    std::ofstream(thermal.path() / "thermal_zone0" / "temp") << "95000\n";
    monitor->refresh();  // the 10 s poll does the same
    ASSERT_TRUE(waitUntil([&] { return monitor->facts().thermal == ThermalState::serious; }));
    EXPECT_EQ(verdictOf(*monitor, BatteryRule::writeUpNow), ProcessingHold::thermal());
}

TEST_F(PowerSystemBus, WakingFromSleepReadsAgain)
{
    DbusMock logind(bus, QStringLiteral("logind"));
    ASSERT_TRUE(bus.hasName(QStringLiteral("org.freedesktop.login1")));
    SystemPowerFactsReader reader(bus.connection(), thermal.path());
    reader.watch();
    QSignalSpy changed(&reader, &PowerFactsReader::changed);
    const auto emitSleep = [&](bool goingToSleep) {
        QDBusMessage emit = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                           QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("EmitSignal"));
        emit << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b") << QVariantList {goingToSleep};
        bus.connection().call(emit);
    };
    emitSleep(true);
    emitSleep(false);
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= 1; }));
    // Going to sleep is no reason to read: only the wake-up counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PowerSystemBus, ForcedFactsStayWhateverTheSystemSays)
{
    LineHelper battery(QStringLiteral("umockdev-run"),
                       {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), QString::fromUtf8(TALLYHOLLOW_FAKE_BATTERY)},
                       bus.environment());
    ASSERT_TRUE(battery.expect("ready"));
    ASSERT_TRUE(bus.hasName(QStringLiteral("org.freedesktop.UPower")));
    auto monitor = startMonitor();
    ASSERT_TRUE(waitUntil([&] { return monitor->facts().hasInternalBattery; }));
    monitor->setForcedFacts(ProcessingHoldVerdict::forcedPowerFacts("thermal"));
    QSignalSpy changed(monitor.get(), &PowerStateMonitor::factsChanged);
    ASSERT_TRUE(battery.send("charge 10000000"));
    ASSERT_TRUE(battery.send("ac 1"));
    monitor->refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(monitor->facts(), *ProcessingHoldVerdict::forcedPowerFacts("thermal"));
    EXPECT_EQ(changed.count(), 0);
}

TEST(PowerWithoutBus, NoBusIsADesktopOnMains)
{
    TemporaryFolder thermal;
    PowerStateMonitor monitor(std::make_unique<SystemPowerFactsReader>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus")), thermal.path()));
    monitor.start();
    QSignalSpy changed(&monitor, &PowerStateMonitor::factsChanged);
    EXPECT_FALSE(waitUntil([&] { return changed.count() > 0; }, 300));
    EXPECT_EQ(monitor.facts(), PowerFacts::mains());
}

}  // namespace
