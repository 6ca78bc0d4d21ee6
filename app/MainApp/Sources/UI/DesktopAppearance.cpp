#include "UI/DesktopAppearance.h"

#include "UI/SettingsPortal.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");      // 0 no preference, 1 dark, 2 light
const QString contrastKey = QStringLiteral("contrast");        // 0 standard, 1 high

}  // namespace

DesktopAppearance::DesktopAppearance(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    bus.connect(settingsportal::service, settingsportal::path, settingsportal::interface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    read(schemeKey);
    read(contrastKey);
}

void DesktopAppearance::read(const QString& key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(settingsportal::service, settingsportal::path, settingsportal::interface, QStringLiteral("Read"));
    call << appearanceNamespace << key;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (!reply.isError()) {
            apply(key, reply.value().variant());
        }
        finished->deleteLater();
    });
}

void DesktopAppearance::settingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() == 3 && arguments[0].toString() == appearanceNamespace) {
        apply(arguments[1].toString(), arguments[2]);
    }
}

void DesktopAppearance::apply(const QString& key, const QVariant& raw)
{
    // Read answers with the value wrapped once more in a variant.
    QVariant value = raw;
    while (value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok) {
        return;
    }
    if (key == schemeKey) {
        set(number == 1, m_increasedContrast);
    } else if (key == contrastKey) {
        set(m_dark, number == 1);
    }
}

void DesktopAppearance::set(bool dark, bool increasedContrast)
{
    if (dark == m_dark && increasedContrast == m_increasedContrast) {
        return;
    }
    m_dark = dark;
    m_increasedContrast = increasedContrast;
    Q_EMIT changed();
}
