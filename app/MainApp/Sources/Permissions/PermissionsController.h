#pragma once

#include "Permissions/PermissionHealthCheck.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class AppNotifying;

// The one holder of the application's permission health, on the main thread: runs the probe
// when asked (throttled), keeps the system-audio status that recording starts report, and posts
// "Recording Unavailable" once each time the blocking problems change to a new non-empty set.
class PermissionsController : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<QCoro::Task<HealthCheckResult>(bool requiresMicrophone, MicrophoneHealthCheckMode mode)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    PermissionsController(AppNotifying& notifier, PermissionDebugLog& log, Probe probe, Clock clock = nullptr,
                          QObject* parent = nullptr);

    // A probe that runs PermissionHealthCheck::runLive on a worker.
    static Probe liveProbe(PermissionDebugLog& log, std::optional<std::string> sourceName = std::nullopt);

    QCoro::Task<void> check(bool requiresMicrophone, std::optional<std::chrono::duration<double>> minimumInterval = std::nullopt,
                            MicrophoneHealthCheckMode microphoneCheck = MicrophoneHealthCheckMode::authorizationOnly);
    void handle(const HealthCheckResult& result, bool requiresMicrophone);
    void updateSystemAudioStatus(PermissionStatus status, bool requiresMicrophone);

    const std::optional<HealthCheckResult>& health() const noexcept { return m_health; }
    PermissionStatus systemAudioStatus() const noexcept { return m_systemAudioStatus; }
    std::optional<std::chrono::system_clock::time_point> lastCheckAt() const noexcept { return m_lastCheckAt; }

Q_SIGNALS:
    void healthChanged();
    void systemAudioStatusChanged();
    void lastCheckAtChanged();

private:
    void setSystemAudioStatus(PermissionStatus status);

    AppNotifying& m_notifier;
    PermissionDebugLog& m_log;
    Probe m_probe;
    Clock m_clock;
    std::optional<HealthCheckResult> m_health;
    PermissionStatus m_systemAudioStatus = PermissionStatus::notDetermined;
    std::optional<std::chrono::system_clock::time_point> m_lastCheckAt;
};

namespace Permissions {
// True when the sound server lets us record. There is no prompt to show: a refusal is logged
// and answered false.
QCoro::Task<bool> ensureMicrophoneAccess();
}  // namespace Permissions
