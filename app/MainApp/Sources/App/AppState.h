#pragma once

#include "AppPaths.h"
#include "Support/Platform/NotificationBus.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

class OpsDatabase;

// The one owner of every long-lived service, bound to the main thread, alive until exit.
// Services are constructed in a fixed order as they come into being.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool audioInputDiagnosticSpikeActive READ audioInputDiagnosticSpikeActive NOTIFY
                   audioInputDiagnosticSpikeChanged)
public:
    explicit AppState(const AppPaths& paths, QObject* parent = nullptr);
    ~AppState() override;

    const AppPaths& paths() const noexcept { return m_paths; }
    NotificationBus& notifications() noexcept { return m_notifications; }
    OpsDatabase& opsDB() noexcept { return *m_opsDB; }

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
    std::optional<QUuid> m_selectedNamingJobID;
    bool m_audioInputDiagnosticSpike = false;
    std::shared_ptr<OpsDatabase> m_opsDB;
};
