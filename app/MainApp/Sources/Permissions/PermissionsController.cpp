#include "Permissions/PermissionsController.h"

#include "Support/Logging.h"
#include "Support/Platform/AppNotifying.h"
#include "Support/WorkerThreads.h"

#include <QPointer>

TALLYHOLLOW_LOG(lcPermissions, "Permissions")

PermissionsController::PermissionsController(AppNotifying& notifier, PermissionDebugLog& log, Probe probe, Clock clock,
                                             QObject* parent)
    : QObject(parent),
      m_notifier(notifier),
      m_log(log),
      m_probe(std::move(probe)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
{
}

PermissionsController::Probe PermissionsController::liveProbe(PermissionDebugLog& log, std::optional<std::string> sourceName)
{
    return [&log, sourceName](bool requiresMicrophone, MicrophoneHealthCheckMode mode) -> QCoro::Task<HealthCheckResult> {
        co_return co_await runOnWorker([&log, sourceName, requiresMicrophone, mode] {
            return PermissionHealthCheck(log, sourceName).runLive(requiresMicrophone, mode);
        });
    };
}

QCoro::Task<void> PermissionsController::check(bool requiresMicrophone,
                                               std::optional<std::chrono::duration<double>> minimumInterval,
                                               MicrophoneHealthCheckMode microphoneCheck)
{
    if (minimumInterval && m_lastCheckAt) {
        const std::chrono::duration<double> elapsed = m_clock() - *m_lastCheckAt;
        if (elapsed < *minimumInterval) co_return;
    }
    // The probe runs on a worker and may finish after the application was torn down.
    const QPointer<PermissionsController> alive(this);
    const HealthCheckResult result = co_await m_probe(requiresMicrophone, microphoneCheck);
    if (!alive) co_return;
    m_lastCheckAt = m_clock();  // after the probe: the throttle counts from finished checks
    Q_EMIT lastCheckAtChanged();
    handle(result, requiresMicrophone);
}

void PermissionsController::setSystemAudioStatus(PermissionStatus status)
{
    if (status == m_systemAudioStatus) return;
    m_systemAudioStatus = status;
    Q_EMIT systemAudioStatusChanged();
}

void PermissionsController::handle(const HealthCheckResult& result, bool requiresMicrophone)
{
    const auto previous = m_health ? m_health->blockingProblems(requiresMicrophone) : std::vector<PermissionProblem>{};
    // A live check never knows the system-audio status; the last recording start does.
    if (result.systemAudio != PermissionStatus::notDetermined) setSystemAudioStatus(result.systemAudio);
    HealthCheckResult merged = result;
    merged.systemAudio = m_systemAudioStatus;
    if (m_health != merged) {
        m_health = merged;
        Q_EMIT healthChanged();
    }
    const auto current = merged.blockingProblems(requiresMicrophone);
    std::string names;
    for (const PermissionProblem problem : current) names += (names.empty() ? "" : ", ") + std::string(toString(problem));
    m_log.append("[PermissionHealthCheck] systemAudio=" + std::string(toString(merged.systemAudio)) +
                 " mic=" + std::string(toString(merged.microphone)) + " requiresMic=" + (requiresMicrophone ? "true" : "false") +
                 " healthy=" + (current.empty() ? "true" : "false") + " problems=[" + names + "]");
    if (current.empty() || current == previous) return;  // a lasting problem is announced once

    m_log.append("[PermissionHealthCheck] Sending notification: " + merged.notificationBody(requiresMicrophone));
    NotificationInfo userInfo;
    QString body;
    if (current.size() == 1) {
        body = QString::fromStdString(describe(current.front()));
        const bool microphone =
            current.front() == PermissionProblem::microphoneDenied || current.front() == PermissionProblem::microphoneBroken;
        userInfo.insert(QStringLiteral("settingsURL"),
                        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?") +
                            (microphone ? QStringLiteral("Privacy_Microphone") : QStringLiteral("Privacy_AudioCapture")));
    } else {
        body = QStringLiteral("Multiple permissions need attention. Open Settings to fix them.");
    }
    m_notifier.notify(QStringLiteral("Recording Unavailable"), body, NotificationCategoryKind::permissionProblem, userInfo);
}

void PermissionsController::updateSystemAudioStatus(PermissionStatus status, bool requiresMicrophone)
{
    setSystemAudioStatus(status);
    handle({status, m_health ? m_health->microphone : PermissionStatus::notDetermined}, requiresMicrophone);
}

QCoro::Task<bool> Permissions::ensureMicrophoneAccess()
{
    const MicrophoneAuthorization authorization = co_await runOnWorker([] { return PermissionHealthCheck::microphoneAuthorization(); });
    if (authorization == MicrophoneAuthorization::authorized) co_return true;
    qCCritical(lcPermissions).noquote() << QStringLiteral("permission_denied resource=microphone status=%1").arg(int(authorization));
    co_return false;
}
