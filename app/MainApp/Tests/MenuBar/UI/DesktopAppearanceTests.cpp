// Colour scheme and contrast read from the desktop settings portal, here a stand-in that answers
// on the session bus with the portal's own interface.
#include "UI/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

class AppearancePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit AppearancePortal(QDBusConnection bus) : m_bus(bus) {}
    std::map<QString, uint> values;

public Q_SLOTS:
    QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& message)
    {
        const auto found = values.find(key);
        if (nameSpace != "org.freedesktop.appearance" || found == values.end()) {
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));  // wrapped twice, as the portal does
    }

public:
    void change(const QString& key, uint value)
    {
        values[key] = value;
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                                         "SettingChanged");
        signal << QString("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

private:
    QDBusConnection m_bus;
};

class AppearanceFromPortal : public ::testing::Test {
protected:
    AppearanceFromPortal()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "appearance-portal-stand-in"))
        , m_portal(m_bus)
    {
    }
    ~AppearanceFromPortal() override
    {
        m_bus.unregisterObject("/org/freedesktop/portal/desktop");
        m_bus.unregisterService("org.freedesktop.portal.Desktop");
        QDBusConnection::disconnectFromBus("appearance-portal-stand-in");
    }
    bool serve()
    {
        return m_bus.isConnected()
            && m_bus.registerObject("/org/freedesktop/portal/desktop", &m_portal, QDBusConnection::ExportAllSlots)
            && m_bus.registerService("org.freedesktop.portal.Desktop");
    }

    QDBusConnection m_bus;
    AppearancePortal m_portal;
};

TEST_F(AppearanceFromPortal, FollowsSchemeAndContrast)
{
    m_portal.values = {{"color-scheme", 1}, {"contrast", 0}};
    ASSERT_TRUE(serve());
    DesktopAppearance appearance;
    EXPECT_FALSE(appearance.isDark()) << "light until the portal answered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.isDark(); }, 30'000));
    EXPECT_FALSE(appearance.increasedContrast());

    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    m_portal.change("contrast", 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.increasedContrast(); }, 30'000));
    m_portal.change("color-scheme", 2);  // prefer light
    EXPECT_TRUE(QTest::qWaitFor([&] { return !appearance.isDark(); }, 30'000));
    m_portal.change("color-scheme", 2);
    QTest::qWait(100);
    EXPECT_EQ(changed.count(), 2) << "the same value notifies nobody";
}

TEST_F(AppearanceFromPortal, LightAndStandardWithoutAnswers)
{
    ASSERT_TRUE(serve());  // answers "not found"
    DesktopAppearance appearance;
    QTest::qWait(300);
    EXPECT_FALSE(appearance.isDark());
    EXPECT_FALSE(appearance.increasedContrast());
}

}  // namespace

#include "DesktopAppearanceTests.moc"
