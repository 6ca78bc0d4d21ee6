#include "App/AppLaunchTasks.h"

#include "Support/Logging.h"
#include "Support/Platform/BootClockTimer.h"

#include <QPointer>

TALLYHOLLOW_LOG(launchTasksLog, "LaunchTasks")

AppLaunchTasks::AppLaunchTasks(Services services, std::chrono::nanoseconds interval, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_interval(interval), m_timer(std::make_unique<BootClockTimer>())
{
    connect(m_timer.get(), &BootClockTimer::fired, this, [this] {
        if (!m_cancelled) {
            reconcile();
        }
    });
}

AppLaunchTasks::~AppLaunchTasks() = default;

void AppLaunchTasks::run(const char* name, const std::function<void()>& work)
{
    if (work) {
        work();
        return;
    }
    if (m_absentLogged.insert(name).second) {
        qCInfo(launchTasksLog).noquote() << logging::Line("launch_task_skipped").field("task", name).note("— not built yet").text();
    }
}

void AppLaunchTasks::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    run("preload", m_services.preloadModel);
    run("power", m_services.startPowerMonitor);
    run("retention", m_services.startRetention);
    if (m_services.reconcileWorkingAudio) {
        // The sweeps start only after the first reconcile has finished.
        ++m_reconciles;
        QPointer<AppLaunchTasks> self = this;
        m_services.reconcileWorkingAudio([self] {
            if (!self) {
                return;
            }
            self->run("offloadSweeps", self->m_services.startOffloadSweeps);
            self->run("offloadCache", self->m_services.startOffloadCache);
            self->run("transfers", self->m_services.resumeTransfers);
            Q_EMIT self->reconcileFinished();
            self->armNextReconcile();
        });
    } else {
        run("workingAudio", {});
    }
    run("askIndexer", m_services.startAskIndexer);
    run("permissions", m_services.checkPermissions);
    run("localRuntime", m_services.setUpLocalRuntime);
    run("processing", m_services.resumeProcessing);
}

void AppLaunchTasks::cancel()
{
    m_cancelled = true;
    m_timer->stop();
}

void AppLaunchTasks::armNextReconcile()
{
    if (m_cancelled) {
        return;
    }
    // The deadline is taken after the previous pass finished, so two passes never overlap.
    if (!m_timer->start(m_interval)) {
        qCWarning(launchTasksLog, "reconcile_timer_unavailable");
    }
}

void AppLaunchTasks::reconcile()
{
    ++m_reconciles;
    QPointer<AppLaunchTasks> self = this;
    m_services.reconcileWorkingAudio([self] {
        if (!self) {
            return;
        }
        Q_EMIT self->reconcileFinished();
        self->armNextReconcile();
    });
}
