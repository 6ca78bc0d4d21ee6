#pragma once

#include "UI/ToastScheduling.h"

class QAccessibleEvent;

#include <QObject>

#include <functional>

#include <memory>

// Raises an accessibility Alert event on an alert-message element carrying the toast's text;
// the AT-SPI bridge forwards it, and screen readers speak it.
class SystemToastAnnouncer final : public ToastAnnouncing {
public:
    // Where the event goes; Qt's dispatch to the accessibility bridge unless a test looks on.
    using Raise = std::function<void(QAccessibleEvent*)>;
    explicit SystemToastAnnouncer(Raise raise = {});
    ~SystemToastAnnouncer() override;

    void announce(const QString& message) override;

    // The element the events are raised on (its accessible role is AlertMessage).
    QObject* alertElement() const;

private:
    Raise m_raise;
    std::unique_ptr<QObject> m_alert;
};
