// The status item on a real tray protocol: Xvfb for the display and, since no tray host runs
// headless, a stand-in org.kde.StatusNotifierWatcher on the test bus that registers items and
// reports a host as desktops do. Qt then publishes the icon as a StatusNotifierItem.
#include "OwnXvfb.h"
#include "MenuBar/UI/MenuBarStatusItem.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <cstring>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        const std::lock_guard lock(m_mutex);
        return m_items;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // A service name, or an object path on the caller's connection.
        const std::lock_guard lock(m_mutex);
        m_items << (service.startsWith('/') ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable std::mutex m_mutex;
    QStringList m_items;
};

class IconCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void newIcon() { ++count; }
};

QDBusConnection watcherBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("status-notifier-watcher"));
}

Watcher* g_watcher = nullptr;

// The item's tooltip title, read over the bus as a host would.
QString tooltipOf(const QString& service)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << QString("ToolTip");
    // Asked asynchronously: the item answers from this same thread.
    QDBusPendingCall pending = watcherBus().asyncCall(get, 3000);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 3000)) {
        return {};
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    const QDBusArgument arg = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title;
}

struct Fixture {
    MenuBarInputs inputs;
    bool animates = true;
    QSystemTrayIcon tray;
    std::unique_ptr<MenuBarStatusItem> item;

    void start()
    {
        item = std::make_unique<MenuBarStatusItem>(
            MenuBarStatusItem::Sources {
                .state = [this](MenuBarTime now) { MenuBarInputs in = inputs; in.now = now; return MenuBarStateRule::compute(in); },
                .level = [] { return 0.5; },
                .animates = [this] { return animates; },
                .darkDesktop = [] { return false; },
            },
            MenuBarStatusItem::Sink {.setIcon = [this](const QIcon& icon) { tray.setIcon(icon); },
                                     .setToolTip = [this](const QString& tip) { tray.setToolTip(tip); }});
        tray.show();
    }
};

TEST(MenuBarTray, RegistersAndFollowsTheStateOverTheBus)
{
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    Fixture f;
    f.start();
    ASSERT_TRUE(QTest::qWaitFor([] { return !g_watcher->items().isEmpty(); }, 30000)) << "the item never registered";
    const QString service = g_watcher->items().last();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tooltipOf(service) == "Tallyhollow, call detection off"; }, 30000));

    f.inputs.watchLoopActive = true;
    f.inputs.watchLoopState = WatchLoopPhase::watching;
    EXPECT_TRUE(QTest::qWaitFor([&] { return tooltipOf(service) == "Tallyhollow, watching for calls"; }, 30000));

    // Recording: a new icon every 100 ms, each announced to the host with NewIcon.
    IconCounter icons;
    ASSERT_TRUE(watcherBus().connect(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewIcon", &icons,
                                     SLOT(newIcon())));
    f.inputs.watchLoopState = WatchLoopPhase::recording;
    EXPECT_TRUE(QTest::qWaitFor([&] { return tooltipOf(service) == "Tallyhollow, recording"; }, 30000));
    icons.count = 0;
    QTest::qWait(1000);
    EXPECT_GE(icons.count, 6) << "frames should advance about ten times a second";
    EXPECT_LE(icons.count, 12);

    f.animates = false;
    QTest::qWait(300);
    icons.count = 0;
    QTest::qWait(700);
    EXPECT_EQ(icons.count, 0) << "a still icon is not redrawn";
    EXPECT_EQ(f.item->shownFrame(), 3);

    // Done gives way on its own 1.5 s after a completion.
    f.animates = true;
    f.inputs.watchLoopState = WatchLoopPhase::watching;
    f.inputs.lastCompletedAt = std::chrono::system_clock::now();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tooltipOf(service) == "Tallyhollow, summary ready"; }, 30'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tooltipOf(service) == "Tallyhollow, watching for calls"; }, 30'000));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "needs a session bus: run under scripts/with-test-services\n");
        return 1;
    }
    const OwnXvfb xvfb;
    if (!xvfb.started()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 1;
    {
        QApplication application(argc, argv);
        // The watcher is there before Qt first asks whether a tray exists, and answers from its
        // own thread: Qt asks with blocking calls from the main thread.
        QThread watcherThread;
        watcherThread.start();
        Watcher watcher;
        watcher.moveToThread(&watcherThread);
        g_watcher = &watcher;
        QDBusConnection bus = watcherBus();
        if (bus.registerObject("/StatusNotifierWatcher", &watcher, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
            && bus.registerService("org.kde.StatusNotifierWatcher")) {
            result = RUN_ALL_TESTS();
        } else {
            std::fprintf(stderr, "could not serve the watcher\n");
        }
        bus.unregisterObject("/StatusNotifierWatcher");
        bus.unregisterService("org.kde.StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus("status-notifier-watcher");
        watcherThread.quit();
        watcherThread.wait();
    }
    return result;
}

#include "MenuBarTrayTests.moc"
