#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

// Text-only user info, as every application notification carries.
using NotificationUserInfo = QHash<QString, QString>;

// The application-wide named notifications. Observers run on the bus's thread (the main
// thread); a post from the main thread is delivered before post() returns.
class NotificationBus : public QObject {
    Q_OBJECT
public:
    explicit NotificationBus(QObject* parent = nullptr);

    void post(const QString& name, const NotificationUserInfo& userInfo = {});

    // Calls `handler` for every post of `name` while `context` lives.
    QMetaObject::Connection observe(const QString& name, QObject* context,
                                    std::function<void(const NotificationUserInfo&)> handler);

Q_SIGNALS:
    void posted(const QString& name, const NotificationUserInfo& userInfo);
};
