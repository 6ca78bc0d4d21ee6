// The outcome page against the desktop's real services: python3-dbusmock's notification daemon
// on a bus of the test's own (or none), and the autostart entry that "Turn On" writes.
#include "SetupGuideFixture.h"
#include "SetupWizard/UI/SetupGuideComposition.h"

#include "AppProcessHarness.h"
#include "EventLoopWait.h"

#include <QGuiApplication>
#include <QProcess>

#include <qcoro/qcorotask.h>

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
    QCoro::waitFor(guide.model->allowingNotifications());  // asks, then reads the status back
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

TEST(SetupSystemServices, SettingsButtonsStartTheDesktopsSettings)
{
    // Stand-ins for the desktops' settings programs on a PATH of their own.
    TemporaryFolder bin;
    const auto calls = bin.path() / "calls.txt";
    const auto install = [&](const char* program) {
        const auto path = bin.path() / program;
        std::ofstream(path) << "#!/bin/sh\necho \"" << program << " $*\" >> '" << calls.string() << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    const std::function<bool()> lineWritten = [&] {
        std::ifstream in(calls);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.ends_with('\n');
    };
    const auto called = [&] {
        std::ifstream in(calls);
        std::string line;
        std::getline(in, line);
        std::filesystem::remove(calls);
        return line;
    };
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.path().string()));

    EXPECT_FALSE(SetupGuideComposition::startFirstAvailable(SetupGuideComposition::notificationSettings));
    install("systemsettings");
    ASSERT_TRUE(SetupGuideComposition::startFirstAvailable(SetupGuideComposition::autostartSettings));
    EXPECT_TRUE(waitUntil(lineWritten));
    EXPECT_EQ(called(), "systemsettings kcm_autostart");
    ASSERT_TRUE(SetupGuideComposition::startFirstAvailable(SetupGuideComposition::notificationSettings));
    EXPECT_TRUE(waitUntil(lineWritten));
    EXPECT_EQ(called(), "systemsettings kcm_notifications");
    install("gnome-control-center");  // GNOME's own wins
    ASSERT_TRUE(SetupGuideComposition::startFirstAvailable(SetupGuideComposition::notificationSettings));
    EXPECT_TRUE(waitUntil(lineWritten));
    EXPECT_EQ(called(), "gnome-control-center notifications");
    qputenv("PATH", savedPath);
}
