#include "AppState.h"

#include "Ops/OpsDatabase.h"
#include "Support/Logging.h"
#include "Vocalbrook/Shared/AppLogger.h"

TALLYHOLLOW_LOG(appStateLog, "AppState")

AppState::AppState(const AppPaths& paths, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
{
    // The speech package logs only warnings and worse, and never mirrors to stderr.
    vocalbrook::AppLogger::setMinimumLevel(vocalbrook::AppLogger::Level::warning);
    vocalbrook::AppLogger::setMirrorsToConsole(false);

    // Falls back to memory by itself; a damaged file is set aside first.
    m_opsDB = OpsDatabase::openOrInMemory(m_paths.opsDB);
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
