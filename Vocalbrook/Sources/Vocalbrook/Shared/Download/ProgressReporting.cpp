#include "Vocalbrook/Shared/Download/ProgressReporting.h"

#include <algorithm>

namespace vocalbrook {

ByteCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                 int totalFiles) const
{
    if (!handler) return {};
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
            totalFiles](std::int64_t bytesSoFar, std::int64_t) {
        const std::int64_t sum = baseBytes + bytesSoFar;
        if (totalBytes < 1) return;
        const double factor =
            totalFiles < 1 ? 1.0 : std::min(static_cast<double>(sum) / static_cast<double>(totalBytes), 1.0);
        handler(DownloadProgress{weight * factor, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : m_reporter(std::move(reporter)), m_totalBytes(totalBytes), m_totalFiles(totalFiles)
{
}

ByteCallback ConcurrentProgress::liveBytesCallback(int fileIndex)
{
    if (!m_reporter.handler) return {};
    return [this, fileIndex](std::int64_t bytesSoFar, std::int64_t) {
        if (m_totalBytes < 1) return;
        const std::lock_guard guard(m_lock);
        m_state.inFlightBytes[fileIndex] = bytesSoFar;
        emitLocked(m_state.completedFiles);
    };
}

int ConcurrentProgress::completeFile(int fileIndex, std::int64_t bytes)
{
    const std::lock_guard guard(m_lock);
    m_state.inFlightBytes.erase(fileIndex);
    m_state.completedBytes += std::max<std::int64_t>(bytes, 0);
    m_state.completedFiles += 1;
    emitLocked(m_state.completedFiles);
    return m_state.completedFiles;
}

void ConcurrentProgress::emitLocked(int phaseFiles)
{
    std::int64_t bytes = m_state.completedBytes;
    for (const auto& [index, inFlight] : m_state.inFlightBytes) bytes += inFlight;
    double factor = 1.0;
    if (m_totalFiles >= 1) {
        factor = m_totalBytes >= 1
                     ? std::min(static_cast<double>(bytes) / static_cast<double>(m_totalBytes), 1.0)
                     : std::min(static_cast<double>(phaseFiles) / static_cast<double>(m_totalFiles), 1.0);
    }
    const double candidate = m_reporter.downloadPhaseWeight * factor;
    m_state.maxFraction = std::max(m_state.maxFraction, candidate);
    if (m_reporter.handler) {
        m_reporter.handler(
            DownloadProgress{m_state.maxFraction, DownloadPhase::downloading(phaseFiles, m_totalFiles)});
    }
}

}  // namespace vocalbrook
