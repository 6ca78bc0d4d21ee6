#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

class BootClockTimer;

// The work that starts once per run with the event loop: model warm-up, power monitor,
// retention sweeps, working audio and offload, the Ask indexer, the permission check, the
// local runtime and the processing left unfinished by the previous run. A service that does not exist yet is skipped, with one log line.
class AppLaunchTasks : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::function<void()> preloadModel;
        std::function<void()> startPowerMonitor;
        std::function<void()> startRetention;
        // Calls `done` on the main thread once the working audio matches the queue.
        std::function<void(std::function<void()> done)> reconcileWorkingAudio;
        std::function<void()> startOffloadSweeps;
        std::function<void()> startOffloadCache;
        std::function<void()> resumeTransfers;
        std::function<void()> startAskIndexer;
        std::function<void()> checkPermissions;
        std::function<void()> setUpLocalRuntime;
        std::function<void()> resumeProcessing;
    };

    static constexpr std::chrono::seconds reconcileInterval {60};

    explicit AppLaunchTasks(Services services, std::chrono::nanoseconds interval = reconcileInterval,
                            QObject* parent = nullptr);
    ~AppLaunchTasks() override;

    // Starts every task; a second call does nothing.
    void start();
    // Ends the reconcile loop at its next wait.
    void cancel();

    int reconcilesStarted() const noexcept { return m_reconciles; }

Q_SIGNALS:
    void reconcileFinished();

private:
    void run(const char* name, const std::function<void()>& work);
    void reconcile();
    void armNextReconcile();

    Services m_services;
    std::chrono::nanoseconds m_interval;
    std::unique_ptr<BootClockTimer> m_timer;
    std::set<std::string> m_absentLogged;
    bool m_started = false;
    bool m_cancelled = false;
    int m_reconciles = 0;
};
