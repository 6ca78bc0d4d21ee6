#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace vocalbrook {

// Progress of files fetched one after another.
struct ProgressReporter {
    ProgressHandler handler;
    double downloadPhaseWeight = 1.0;  // share of the whole bar the download fills (0.5 when a compile phase follows)

    // A byte callback for the file at `fileIndex`; empty when there is no handler.
    ByteCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                   int totalFiles) const;
};

// Progress of several files in flight at once. Every emission reports the highest fraction so far,
// so the bar never goes back. Must outlive the callbacks it hands out.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);
    ConcurrentProgress(const ConcurrentProgress&) = delete;
    ConcurrentProgress& operator=(const ConcurrentProgress&) = delete;

    ByteCallback liveBytesCallback(int fileIndex);
    // Records a finished file with its declared size; returns the completed-file count it produced.
    int completeFile(int fileIndex, std::int64_t bytes);

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0;
    };

    void emitLocked(int phaseFiles);

    std::mutex m_lock;
    Counters m_state;
    ProgressReporter m_reporter;
    std::int64_t m_totalBytes;
    int m_totalFiles;
};

}  // namespace vocalbrook
