// The notification client against a notification server of our own on the test session bus,
// speaking org.freedesktop.Notifications as a desktop's server does.
#include "Support/Platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    QList<Call> calls;
    uint nextID = 41;

public Q_SLOTS:
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        calls.append({appName, summary, body, actions, hints, expireTimeout});
        return ++nextID;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")}; }

public:
    void invoke(uint id, const QString& action)
    {
        emitSignal(QStringLiteral("ActionInvoked"), {id, action});
        emitSignal(QStringLiteral("NotificationClosed"), {id, uint(2)});
    }
    void close(uint id) { emitSignal(QStringLiteral("NotificationClosed"), {id, uint(2)}); }

private:
    void emitSignal(const QString& name, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.Notifications"), name);
        message.setArguments(arguments);
        QDBusConnection::sessionBus().send(message);
    }
};

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected()) << "needs the test session bus (scripts/with-test-services)";
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    FakeNotificationServer server;
};

TEST_F(DesktopNotificationsTest, PresentationBecomesUrgencyAndSoundHints)
{
    DesktopNotifications notifications;
    NotificationPresentation timeSensitive;
    timeSensitive.interruptionLevel = NotificationInterruptionLevel::timeSensitive;
    notifications.notify(QStringLiteral("App Audio Not Saving"), QStringLiteral("Check storage."),
                         NotificationCategoryKind::openApp, {}, timeSensitive);
    NotificationPresentation quiet;
    quiet.interruptionLevel = NotificationInterruptionLevel::passive;
    quiet.playsSound = false;
    notifications.notify(QStringLiteral("Summary Ready"), QStringLiteral("Weekly sync"), std::nullopt, {}, quiet);
    notifications.notify(QStringLiteral("Meeting Detected"), QStringLiteral("Recording"),
                         NotificationCategoryKind::recordingStarted, {});

    ASSERT_TRUE(QTest::qWaitFor([&] { return server.calls.size() == 3; }, 30'000));
    const auto& first = server.calls[0];
    EXPECT_EQ(first.appName, "Tallyhollow");
    EXPECT_EQ(first.summary, "App Audio Not Saving");
    EXPECT_EQ(first.body, "Check storage.");
    EXPECT_EQ(first.hints.value(QStringLiteral("urgency")).toUInt(), 2u);
    EXPECT_EQ(first.hints.value(QStringLiteral("sound-name")).toString(), "message-new-instant");
    EXPECT_EQ(first.hints.value(QStringLiteral("category")).toString(), "x-tallyhollow.openApp");
    EXPECT_EQ(first.actions, (QStringList{QStringLiteral("default"), QString()}));
    EXPECT_EQ(first.expireTimeout, -1);

    const auto& second = server.calls[1];
    EXPECT_EQ(second.hints.value(QStringLiteral("urgency")).toUInt(), 0u);
    EXPECT_TRUE(second.hints.value(QStringLiteral("suppress-sound")).toBool());
    EXPECT_FALSE(second.hints.contains(QStringLiteral("sound-name")));
    EXPECT_FALSE(second.hints.contains(QStringLiteral("category")));

    const auto& third = server.calls[2];
    EXPECT_EQ(third.hints.value(QStringLiteral("urgency")).toUInt(), 1u);  // the default presentation: active
    EXPECT_EQ(third.actions, (QStringList{QStringLiteral("default"), QString(), QStringLiteral("changeWorkspace"),
                                          QStringLiteral("Change…")}));
}

TEST_F(DesktopNotificationsTest, AResponseCarriesTheCategoryAndOnlyTheRoutingKeys)
{
    DesktopNotifications notifications;
    QSignalSpy responded(&notifications, &DesktopNotifications::responded);
    notifications.notify(QStringLiteral("Summary Ready"), QStringLiteral("Weekly sync"), NotificationCategoryKind::openMeeting,
                         {{QStringLiteral("meetingSlug"), QStringLiteral("weekly-sync")}, {QStringLiteral("other"), QStringLiteral("x")}});
    notifications.notify(QStringLiteral("Processing Interrupted"), QStringLiteral("Continue?"),
                         NotificationCategoryKind::processingInterrupted, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.pendingCount() == 2; }, 30'000));

    server.invoke(42, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return responded.count() == 1; }, 30'000));
    EXPECT_EQ(responded[0][0].toString(), "openMeeting");
    EXPECT_EQ(responded[0][1].toString(), "com.tallyhollow.notification.default");
    const auto info = responded[0][2].value<NotificationInfo>();
    EXPECT_EQ(info, (NotificationInfo{{QStringLiteral("meetingSlug"), QStringLiteral("weekly-sync")}}));

    server.invoke(43, QStringLiteral("continueProcessing"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return responded.count() == 2; }, 30'000));
    EXPECT_EQ(responded[1][0].toString(), "processingInterrupted");
    EXPECT_EQ(responded[1][1].toString(), "continueProcessing");
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.pendingCount() == 0; }, 30'000));

    // Another application's notification is none of ours.
    server.invoke(7, QStringLiteral("default"));
    QTest::qWait(100);
    EXPECT_EQ(responded.count(), 2);
}

TEST_F(DesktopNotificationsTest, ClosedNotificationsAreForgotten)
{
    DesktopNotifications notifications;
    notifications.notify(QStringLiteral("A"), QStringLiteral("B"), NotificationCategoryKind::openApp, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.pendingCount() == 1; }, 30'000));
    server.close(42);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.pendingCount() == 0; }, 30'000));
}

TEST(DesktopNotifications, NoServerIsNotTheSendersProblem)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    DesktopNotifications notifications;
    notifications.notify(QStringLiteral("A"), QStringLiteral("B"), NotificationCategoryKind::openApp, {});
    QTest::qWait(200);
    EXPECT_EQ(notifications.pendingCount(), 0);
}

}  // namespace

#include "DesktopNotificationsTests.moc"
