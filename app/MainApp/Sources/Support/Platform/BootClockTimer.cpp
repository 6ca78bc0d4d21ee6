#include "Support/Platform/BootClockTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>

#include <cstdint>

BootClockTimer::BootClockTimer(QObject* parent)
    : QObject(parent), m_fd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (m_fd.valid()) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &BootClockTimer::onReadable);
    }
}

BootClockTimer::~BootClockTimer() = default;

bool BootClockTimer::start(std::chrono::nanoseconds delay)
{
    if (!m_fd.valid()) {
        return false;
    }
    // A zero value would disarm the timer: the earliest deadline is one nanosecond away.
    const auto ns = std::max<std::int64_t>(delay.count(), 1);
    itimerspec spec {};
    spec.it_value.tv_sec = time_t(ns / 1'000'000'000);
    spec.it_value.tv_nsec = long(ns % 1'000'000'000);
    if (::timerfd_settime(m_fd.get(), 0, &spec, nullptr) != 0) {
        return false;
    }
    m_active = true;
    return true;
}

void BootClockTimer::stop()
{
    if (!m_fd.valid()) {
        return;
    }
    itimerspec spec {};
    (void)::timerfd_settime(m_fd.get(), 0, &spec, nullptr);
    m_active = false;
}

void BootClockTimer::onReadable()
{
    std::uint64_t expirations = 0;
    if (::read(m_fd.get(), &expirations, sizeof expirations) != ssize_t(sizeof expirations) || expirations == 0) {
        return;  // disarmed or re-armed since the wake-up
    }
    m_active = false;
    Q_EMIT fired();
}
