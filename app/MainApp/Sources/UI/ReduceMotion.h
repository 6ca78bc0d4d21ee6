#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The desktop's Reduce Motion: on when its "enable-animations" setting is off, read through the
// settings portal and followed as it changes; off while unknown.
class ReduceMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    explicit ReduceMotion(QObject* parent = nullptr);

    bool enabled() const noexcept { return m_enabled; }
    // What the portal said, for the places that learn it another way (and for tests).
    void setEnabled(bool enabled);

Q_SIGNALS:
    void enabledChanged();

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    void apply(const QVariant& enableAnimations);

    bool m_enabled = false;
};
