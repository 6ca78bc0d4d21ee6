#pragma once

#include "AppPaths.h"
#include "Support/Platform/NotificationBus.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

class AppSettings;
class OpsDatabase;
class RecordingGateCoordinator;

// The one owner of every long-lived service, bound to the main thread, alive until exit.
// Services are constructed in a fixed order as they come into being.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool audioInputDiagnosticSpikeActive READ audioInputDiagnosticSpikeActive NOTIFY
                   audioInputDiagnosticSpikeChanged)
public:
    AppState(const AppPaths& paths, std::unique_ptr<AppSettings> settings, QObject* parent = nullptr);
    ~AppState() override;

    const AppPaths& paths() const noexcept { return m_paths; }
    NotificationBus& notifications() noexcept { return m_notifications; }
    AppSettings& settings() noexcept { return *m_settings; }
    OpsDatabase& opsDB() noexcept { return *m_opsDB; }
    RecordingGateCoordinator& recordingGate() noexcept { return *m_recordingGate; }

    // True for the whole run when the meetings store failed to open at start.
    bool vaultLocked() const noexcept { return m_vaultLocked; }

    std::optional<QUuid> selectedNamingJobID() const { return m_selectedNamingJobID; }
    void setSelectedNamingJobID(std::optional<QUuid> jobID);

    bool audioInputDiagnosticSpikeActive() const noexcept { return m_audioInputDiagnosticSpike; }
    // The audio-input diagnostic mode; a second call does nothing.
    void startAudioInputDiagnosticSpike();

Q_SIGNALS:
    void selectedNamingJobIDChanged();
    void audioInputDiagnosticSpikeChanged();

private:
    const AppPaths m_paths;
    NotificationBus m_notifications;
    std::unique_ptr<AppSettings> m_settings;
    std::optional<QUuid> m_selectedNamingJobID;
    bool m_audioInputDiagnosticSpike = false;
    bool m_vaultLocked = false;
    std::shared_ptr<OpsDatabase> m_opsDB;
    std::unique_ptr<RecordingGateCoordinator> m_recordingGate;
};
