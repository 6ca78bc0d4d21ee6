#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The desktop's colour scheme and contrast, read from the settings portal
// (org.freedesktop.appearance) and followed as they change. Without a portal: light, standard.
class DesktopAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(bool increasedContrast READ increasedContrast NOTIFY changed)

public:
    explicit DesktopAppearance(QObject* parent = nullptr);

    bool isDark() const noexcept { return m_dark; }
    bool increasedContrast() const noexcept { return m_increasedContrast; }
    // What the portal said, for tests and for hosts that learn it another way.
    void set(bool dark, bool increasedContrast);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    void apply(const QString& key, const QVariant& value);
    void read(const QString& key);

    bool m_dark = false;
    bool m_increasedContrast = false;
};
