#include "Detection/ProcessExitMonitor.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

struct PidfdProcessExitMonitor::Watch {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onExit;
    bool fired = false;
    ~Watch()
    {
        notifier.reset();
        if (fd >= 0) ::close(fd);
    }
};

PidfdProcessExitMonitor::PidfdProcessExitMonitor(QObject* parent) : QObject(parent) {}

PidfdProcessExitMonitor::~PidfdProcessExitMonitor() { stop(); }

void PidfdProcessExitMonitor::start(int32_t pid, std::function<void()> onExit)
{
    stop();
    auto watch = std::make_shared<Watch>();
    watch->onExit = std::move(onExit);
    m_watch = watch;
    // onExit runs in a later turn, and not at all once this watch was replaced or stopped.
    const auto deliver = [this, weak = std::weak_ptr<Watch>(watch)] {
        QTimer::singleShot(0, this, [weak] {
            const auto current = weak.lock();
            if (!current || current->fired) return;
            current->fired = true;
            if (current->onExit) current->onExit();
        });
    };
    watch->fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch->fd < 0) {
        deliver();  // no such process: it has exited already
        return;
    }
    watch->notifier = std::make_unique<QSocketNotifier>(watch->fd, QSocketNotifier::Read);
    connect(watch->notifier.get(), &QSocketNotifier::activated, this, [watch = watch.get(), deliver] {
        watch->notifier->setEnabled(false);  // readable for good once the process is gone
        deliver();
    });
}

void PidfdProcessExitMonitor::stop() { m_watch.reset(); }
