#include "Detection/WatchLoopClock.h"

#include "Support/FileDescriptor.h"

#include <QSocketNotifier>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include <sys/timerfd.h>
#include <unistd.h>

QCoro::Task<> bootClockSleep(double seconds, CancellationToken cancel)
{
    if (cancel.isCancelled()) co_return;
    // One wake-up for both ways out, always in a later turn of the event loop.
    auto wake = std::make_unique<QTimer>();
    wake->setSingleShot(true);
    std::optional<FileDescriptor> fd;
    std::unique_ptr<QSocketNotifier> notifier;
    FileDescriptor timer(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    itimerspec when{};
    const double whole = std::floor(std::max(seconds, 0.0));
    when.it_value.tv_sec = time_t(whole);
    when.it_value.tv_nsec = long((std::max(seconds, 0.0) - whole) * 1e9);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // zero disarms
    if (timer.valid() && ::timerfd_settime(timer.get(), 0, &when, nullptr) == 0) {
        fd.emplace(std::move(timer));
        notifier = std::make_unique<QSocketNotifier>(fd->get(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, wake.get(), [w = wake.get(), n = notifier.get()] {
            n->setEnabled(false);
            w->start(0);
        });
    } else {
        // No timer descriptor left: a monotonic wait that pauses during sleep is still a wait.
        wake->setTimerType(Qt::PreciseTimer);
        wake->start(int(std::ceil(std::max(seconds, 0.0) * 1000)));
    }
    const auto registration = cancel.onCancel([w = wake.get()] { w->start(0); });
    co_await qCoro(wake.get(), &QTimer::timeout);
}
