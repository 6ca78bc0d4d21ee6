#include "AppState.h"

#include "AppNotificationName.h"
#include "AppSettings.h"
#include "Ops/OpsDatabase.h"
#include "Settings/RecordingGateCoordinator.h"
#include "Support/Logging.h"
#include "Vocalbrook/Shared/AppLogger.h"

TALLYHOLLOW_LOG(appStateLog, "AppState")

AppState::AppState(const AppPaths& paths, std::unique_ptr<AppSettings> settings, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_settings(std::move(settings))
{
    // The speech package logs only warnings and worse, and never mirrors to stderr.
    vocalbrook::AppLogger::setMinimumLevel(vocalbrook::AppLogger::Level::warning);
    vocalbrook::AppLogger::setMirrorsToConsole(false);

    // Falls back to memory by itself; a damaged file is set aside first.
    m_opsDB = OpsDatabase::openOrInMemory(m_paths.opsDB);

    // Call detection and manual recording arrive with their own services; until then the
    // gate still asks for the acknowledgements and refuses while the vault is locked.
    m_recordingGate = std::make_unique<RecordingGateCoordinator>(
        m_settings.get(),
        RecordingGateCoordinator::Actions{
            .onNeedsGate = [this] { m_notifications.post(AppNotificationName::showRecordingGate); },
            .startCallDetection = [] { qCInfo(appStateLog, "call_detection_start_requested — not available yet"); },
            .startManualRecording =
                [this](const ManualRecordingRequest&) {
                    (void)m_settings->markManualRecordingUsed();  // a failed write is announced by the settings
                    qCInfo(appStateLog, "manual_recording_start_requested — not available yet");
                },
            .canStartCallDetection = [this] { return !m_vaultLocked; },
            .canStartManualRecording = [this] { return !m_vaultLocked; },
        });
}

AppState::~AppState() = default;

void AppState::setSelectedNamingJobID(std::optional<QUuid> jobID)
{
    if (jobID == m_selectedNamingJobID) {
        return;
    }
    m_selectedNamingJobID = jobID;
    Q_EMIT selectedNamingJobIDChanged();
}

void AppState::startAudioInputDiagnosticSpike()
{
    if (m_audioInputDiagnosticSpike) {
        return;
    }
    m_audioInputDiagnosticSpike = true;
    Q_EMIT audioInputDiagnosticSpikeChanged();
    qCInfo(appStateLog, "Audio-input diagnostic spike started (recording disabled)");
}
