// The outcome page against the desktop's real services: python3-dbusmock's notification daemon
// on a bus of the test's own (or none), and the autostart entry that "Turn On" writes.
#include "SetupGuideFixture.h"

#include "AppProcessHarness.h"
#include "EventLoopWait.h"

#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using setuptest::SetupGuideFixture;
using C = SetupGuideModel::AskControl;

// The fixture's guide with the notification layer the application uses.
struct WithNotifications {
    SetupGuideFixture fixture;
    NotificationManager notifications {NotificationManager::Context {}};
    std::unique_ptr<SetupGuideModel> model;

    WithNotifications()
    {
        SetupGuideServices services = fixture.services();
        services.requestNotifications = [this] { return notifications.requestAuthorization(); };
        services.notificationStatus = [this] { return notifications.notificationAuthorizationStatus(); };
        model = std::make_unique<SetupGuideModel>(std::move(services));
    }
};

class DesktopName {
public:
    explicit DesktopName(const QString& name) : m_saved(QGuiApplication::desktopFileName())
    {
        QGuiApplication::setDesktopFileName(name);
    }
    ~DesktopName() { QGuiApplication::setDesktopFileName(m_saved); }

private:
    QString m_saved;
};

}  // namespace

TEST(SetupSystemServices, NotificationRowFollowsTheNotificationServer)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a bus of its own";
    const DesktopName name(QStringLiteral("com.tallyhollow.Tallyhollow"));
    TemporaryFolder logs;
    {
        // No server on the bus: the desktop's settings are the way on.
        WithNotifications guide;
        guide.model->start();
        guide.model->allowNotifications();
        EXPECT_TRUE(waitUntil([&] { return guide.model->notificationControl() == C::OpenSettings; }));
    }
    apptest::NotificationDaemonMock daemon(logs.path() / "notifications.log");
    ASSERT_TRUE(daemon.start());
    WithNotifications guide;
    guide.model->start();  // a server answers: allowed without asking
    EXPECT_TRUE(waitUntil([&] { return guide.model->notificationControl() == C::Settled; }));
}

TEST(SetupSystemServices, WithoutADesktopNameNotificationsStayToBeAllowed)
{
    const DesktopName name(QString {});
    TemporaryFolder logs;
    apptest::NotificationDaemonMock daemon(logs.path() / "notifications.log");
    ASSERT_TRUE(daemon.start());
    WithNotifications guide;
    guide.model->start();
    guide.model->allowNotifications();
    QTest::qWait(300);  // both reads answer at once; nothing may turn the row
    EXPECT_EQ(guide.model->notificationControl(), C::Ask);
}

TEST(SetupSystemServices, TurnOnWritesAValidAutostartEntry)
{
    TemporaryFolder home;
    const Environment environment {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
    auto item = std::make_shared<MainAppLoginItem>(environment, "/usr/bin/tallyhollow with space");
    SetupGuideFixture fixture;
    SetupGuideServices services = fixture.services();
    services.loginItem = item;
    SetupGuideModel model(std::move(services));
    model.start();
    ASSERT_TRUE(waitUntil([&] { return model.loginStatus() == LoginItemStatus::notRegistered; }));
    EXPECT_EQ(model.launchAtLoginControl(), C::Ask);

    model.turnOnLaunchAtLogin();
    ASSERT_TRUE(waitUntil([&] { return model.launchAtLoginControl() == C::Settled; }));
    const auto entry = home.path() / "config" / "autostart" / "com.tallyhollow.Tallyhollow.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {QString::fromStdString(entry.string())});
    ASSERT_TRUE(validate.waitForFinished(30'000)) << "desktop-file-validate (desktop-file-utils) is needed";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    EXPECT_EQ(validate.readAll().trimmed().toStdString(), "");  // not even a hint
}
