#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Whether the desktop has a sound panel that the permission rows can open. Looked up once, off
// the GUI thread; false until the answer is in.
class SoundPanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit SoundPanel(QObject* parent = nullptr);

    bool available() const noexcept { return m_available; }
    // For the places (and tests) that know it another way.
    void setAvailable(bool available);

Q_SIGNALS:
    void availableChanged();

private:
    bool m_available = false;
};
