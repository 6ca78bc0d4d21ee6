#include "UI/ReduceMotion.h"

#include "UI/SettingsPortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

}  // namespace

ReduceMotion::ReduceMotion(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    bus.connect(settingsportal::service, settingsportal::path, settingsportal::interface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(settingsportal::service, settingsportal::path, settingsportal::interface, QStringLiteral("Read"));
    read << interfaceNamespace << animationsKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (!reply.isError()) {
            apply(reply.value().variant());
        }
        finished->deleteLater();
    });
}

void ReduceMotion::settingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() == 3 && arguments[0].toString() == interfaceNamespace && arguments[1].toString() == animationsKey) {
        apply(arguments[2]);
    }
}

void ReduceMotion::apply(const QVariant& enableAnimations)
{
    // Read answers with the value wrapped once more in a variant.
    QVariant value = enableAnimations;
    if (value.canConvert<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    if (value.typeId() == QMetaType::Bool) {
        setEnabled(!value.toBool());
    }
}

void ReduceMotion::setEnabled(bool enabled)
{
    if (enabled == m_enabled) {
        return;
    }
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}
