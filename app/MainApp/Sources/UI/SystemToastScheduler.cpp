#include "UI/SystemToastScheduler.h"

#include "Support/FileDescriptor.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

class TimerFdWork final : public ToastScheduledWork {
public:
    explicit TimerFdWork(std::function<void()> callback) : m_callback(std::move(callback)) {}
    ~TimerFdWork() override { stop(); }

    static std::shared_ptr<TimerFdWork> start(double seconds, std::function<void()> callback)
    {
        auto work = std::make_shared<TimerFdWork>(std::move(callback));
        const std::weak_ptr<TimerFdWork> weak = work;
        const auto fire = [weak] {
            if (const auto self = weak.lock()) {
                self->fire();
            }
        };
        FileDescriptor fd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
        itimerspec when{};
        when.it_value.tv_sec = time_t(std::floor(seconds));
        when.it_value.tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
        if (when.it_value.tv_sec <= 0 && when.it_value.tv_nsec <= 0) {
            when.it_value = {0, 1};  // a zero value would disarm the timer
        }
        if (fd.valid() && ::timerfd_settime(fd.get(), 0, &when, nullptr) == 0) {
            work->m_fd.emplace(std::move(fd));
            work->m_notifier = new QSocketNotifier(work->m_fd->get(), QSocketNotifier::Read);
            QObject::connect(work->m_notifier, &QSocketNotifier::activated, work->m_notifier, fire);
        } else {
            // No timer descriptor left: a monotonic timer that stops during sleep is still a wait.
            work->m_timer = new QTimer();
            work->m_timer->setSingleShot(true);
            work->m_timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(work->m_timer, &QTimer::timeout, work->m_timer, fire);
            work->m_timer->start(int(std::ceil(std::max(seconds, 0.0) * 1000)));
        }
        return work;
    }

    void cancel() override { stop(); }

private:
    void fire()
    {
        if (m_fd) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_fd->get(), &expirations, sizeof expirations);
        }
        auto callback = std::exchange(m_callback, nullptr);
        stop();
        if (callback) {
            callback();
        }
    }
    void stop()
    {
        m_callback = nullptr;
        // Possibly inside their own signal: deleted once control is back in the event loop.
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
        }
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

    std::function<void()> m_callback;
    std::optional<FileDescriptor> m_fd;
    QPointer<QSocketNotifier> m_notifier;
    QPointer<QTimer> m_timer;
};

}  // namespace

std::shared_ptr<ToastScheduledWork> SystemToastScheduler::schedule(double seconds, std::function<void()> callback)
{
    return TimerFdWork::start(seconds, std::move(callback));
}
