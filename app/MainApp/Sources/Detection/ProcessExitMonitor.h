#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

// A watch on one process's exit.
class ProcessExitMonitoring {
public:
    virtual ~ProcessExitMonitoring() = default;
    // Cancels any earlier watch, then calls `onExit` once on the main thread, in a later turn
    // of its event loop, after `pid` exits.
    virtual void start(int32_t pid, std::function<void()> onExit) = 0;
    // After it returns, `onExit` of the watched process is not called.
    virtual void stop() = 0;
};

// Over a pidfd, which becomes readable when the process exits; lives on the main thread. A
// process that is already gone when the watch starts counts as one that exits at once.
class PidfdProcessExitMonitor final : public QObject, public ProcessExitMonitoring {
    Q_OBJECT
public:
    explicit PidfdProcessExitMonitor(QObject* parent = nullptr);
    ~PidfdProcessExitMonitor() override;

    void start(int32_t pid, std::function<void()> onExit) override;
    void stop() override;

private:
    struct Watch;
    std::shared_ptr<Watch> m_watch;
};
