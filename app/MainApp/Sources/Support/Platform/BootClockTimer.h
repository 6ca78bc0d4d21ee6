#pragma once

#include "Support/FileDescriptor.h"

#include <QObject>

#include <chrono>
#include <memory>

class QSocketNotifier;

// A one-shot timer on CLOCK_BOOTTIME (a timerfd), so a wait keeps counting while the computer
// sleeps. Main thread; `fired` is emitted from the event loop.
class BootClockTimer : public QObject {
    Q_OBJECT
public:
    explicit BootClockTimer(QObject* parent = nullptr);
    ~BootClockTimer() override;

    // False when the kernel refused the timer (then `fired` never comes).
    bool isValid() const noexcept { return m_fd.get() >= 0; }
    // Arms the timer `delay` from now, replacing an earlier deadline.
    bool start(std::chrono::nanoseconds delay);
    void stop();
    bool isActive() const noexcept { return m_active; }

Q_SIGNALS:
    void fired();

private:
    void onReadable();

    FileDescriptor m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_active = false;
};
