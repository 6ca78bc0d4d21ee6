// Reduce Motion read from the desktop settings portal, here a stand-in that answers on the
// session bus with the portal's own interface.
#include "UI/ReduceMotion.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

class PortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::optional<bool> enableAnimations;

public Q_SLOTS:
    // As the portal does, the value comes wrapped in one more variant.
    QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& message)
    {
        if (nameSpace != "org.gnome.desktop.interface" || key != "enable-animations" || !enableAnimations) {
            message.setDelayedReply(true);  // the error below is the reply
            m_bus.send(
                message.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*enableAnimations)));
    }

public:
    void change(bool value)
    {
        enableAnimations = value;
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.gnome.desktop.interface") << QString("enable-animations")
               << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

    explicit PortalSettings(QDBusConnection bus) : m_bus(bus) {}

private:
    QDBusConnection m_bus;
};

class ReduceMotionFromPortal : public ::testing::Test {
protected:
    ReduceMotionFromPortal()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal-stand-in"))
        , m_portal(m_bus)
    {
    }
    ~ReduceMotionFromPortal() override
    {
        m_bus.unregisterObject("/org/freedesktop/portal/desktop");
        m_bus.unregisterService("org.freedesktop.portal.Desktop");
        QDBusConnection::disconnectFromBus("portal-stand-in");
    }
    bool serve()
    {
        return m_bus.isConnected() && m_bus.registerObject("/org/freedesktop/portal/desktop", &m_portal,
                                                           QDBusConnection::ExportAllSlots)
            && m_bus.registerService("org.freedesktop.portal.Desktop");
    }

    QDBusConnection m_bus;
    PortalSettings m_portal;
};

TEST_F(ReduceMotionFromPortal, FollowsEnableAnimationsAndItsChanges)
{
    m_portal.enableAnimations = false;
    ASSERT_TRUE(serve());
    ReduceMotion motion;
    EXPECT_FALSE(motion.enabled()) << "off until the portal answered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return motion.enabled(); }, 30'000));

    QSignalSpy changed(&motion, &ReduceMotion::enabledChanged);
    m_portal.change(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !motion.enabled(); }, 30'000));
    m_portal.change(true);
    QTest::qWait(100);
    EXPECT_EQ(changed.count(), 1) << "the same value notifies nobody";
}

TEST_F(ReduceMotionFromPortal, StaysOffWhenTheSettingIsUnknown)
{
    ASSERT_TRUE(serve());  // answers "not found"
    ReduceMotion motion;
    QSignalSpy changed(&motion, &ReduceMotion::enabledChanged);
    QTest::qWait(300);
    EXPECT_FALSE(motion.enabled());
    EXPECT_EQ(changed.count(), 0);
}

}  // namespace

#include "ReduceMotionTests.moc"
