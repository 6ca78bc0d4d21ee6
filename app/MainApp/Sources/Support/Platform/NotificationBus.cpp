#include "Support/Platform/NotificationBus.h"

#include <QThread>

NotificationBus::NotificationBus(QObject* parent) : QObject(parent) {}

void NotificationBus::post(const QString& name, const NotificationUserInfo& userInfo)
{
    if (QThread::currentThread() == thread()) {
        Q_EMIT posted(name, userInfo);
        return;
    }
    QMetaObject::invokeMethod(this, [this, name, userInfo] { Q_EMIT posted(name, userInfo); }, Qt::QueuedConnection);
}

QMetaObject::Connection NotificationBus::observe(const QString& name, QObject* context,
                                                 std::function<void(const NotificationUserInfo&)> handler)
{
    return connect(this, &NotificationBus::posted, context,
                   [name, handler = std::move(handler)](const QString& posted, const NotificationUserInfo& info) {
                       if (posted == name) {
                           handler(info);
                       }
                   });
}
