// The idle inhibitor against python3-dbusmock's logind on a private system bus of its own.
#include "Pipeline/Queue/LogindInhibitor.h"

#include "TemporaryFolder.h"
#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

class PrivateLogind : public testing::Test {
protected:
    void SetUp() override
    {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForReadyRead(30000)) << "dbus-daemon did not start";
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        mock.setProcessEnvironment(environment);
        mock.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                    QStringLiteral("--template"), QStringLiteral("logind")});
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("private-system")));
        ASSERT_TRUE(bus->isConnected());
        ASSERT_TRUE(waitUntil([&] { return bus->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")); }))
            << "logind mock did not come up";
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("private-system"));
        mock.kill();
        mock.waitForFinished();
        daemon.kill();
        daemon.waitForFinished();
    }

    // (what, who, why, mode) of every lock logind holds.
    QList<QStringList> inhibitors()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                           QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                                           QStringLiteral("ListInhibitors"));
        const QDBusMessage reply = bus->call(call);
        QList<QStringList> result;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return result;
        }
        const auto argument = reply.arguments().value(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            argument.beginStructure();
            argument >> what >> who >> why >> mode >> uid >> pid;
            argument.endStructure();
            result.append({what, who, why, mode});
        }
        argument.endArray();
        return result;
    }

    QProcess daemon;
    QProcess mock;
    QString address;
    std::unique_ptr<QDBusConnection> bus;
};

}  // namespace

TEST_F(PrivateLogind, HoldsAnIdleBlockWhileTheTokenLives)
{
    LogindInhibitor inhibitor(*bus);
    auto token = inhibitor.begin();
    const QStringList expected {"idle", "Tallyhollow", "Writing up a meeting", "block"};
    ASSERT_TRUE(waitUntil([&] { return inhibitors() == QList<QStringList> {expected}; }));
    token.reset();
    EXPECT_TRUE(waitUntil([&] { return inhibitors().isEmpty(); }));
}

TEST(LogindInhibitor, WithoutLogindHoldsNothing)
{
    LogindInhibitor inhibitor(QDBusConnection(QStringLiteral("not-connected")));
    EXPECT_NE(inhibitor.begin(), nullptr);
}
