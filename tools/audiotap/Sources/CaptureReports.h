#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace audiotap {

// What one writer managed to write and where it first failed. Times are host seconds.
struct CaptureWriteReport {
    uint64_t successfulBytes = 0;
    std::optional<double> firstSuccessfulHostSeconds;
    std::optional<double> lastSuccessfulHostSeconds;
    std::optional<int32_t> failureCode;
    std::optional<std::string> failureOperation;  // "write", "gap_fill", "fsync", "open_for_fsync", "start"
    std::optional<double> firstFailureHostSeconds;
    bool pathLost = false;

    bool terminalFailure() const noexcept { return failureCode.has_value() || failureOperation.has_value(); }
    bool failed() const noexcept { return terminalFailure() || pathLost; }

    // Keeps the first failure only; later calls change nothing.
    void fail(std::string operation, std::optional<int32_t> code, std::optional<uint64_t> hostTicks = std::nullopt);
    // Counts bytes that reached the file for a buffer taken at `hostSeconds`.
    void recordSuccess(uint64_t bytes, double hostSeconds);

    friend bool operator==(const CaptureWriteReport&, const CaptureWriteReport&) = default;
};

int32_t clampToInt32(int64_t value) noexcept;

// What a capture session returns at stop.
struct AudioCaptureResult {
    std::filesystem::path appAudioFileURL;
    std::optional<std::filesystem::path> micAudioFileURL;
    int64_t actualSampleRate = 0;
    int64_t actualChannels = 0;
    double micDelay = 0;
    bool micDelayWasMeasured = false;
    bool micWasRequested = false;
    CaptureWriteReport appWriteReport;
    CaptureWriteReport micWriteReport;
    std::optional<double> captureStartHostSeconds;
    std::optional<double> captureStopHostSeconds;

    AudioCaptureResult() = default;
    // An absent `micDelayWasMeasured` is true exactly when there is a microphone file and a
    // non-zero delay; an absent `micWasRequested` is true exactly when there is a microphone file.
    AudioCaptureResult(std::filesystem::path appAudioFileURL, std::optional<std::filesystem::path> micAudioFileURL,
                       int64_t actualSampleRate, int64_t actualChannels, double micDelay,
                       std::optional<bool> micDelayWasMeasured, std::optional<bool> micWasRequested,
                       CaptureWriteReport appWriteReport, CaptureWriteReport micWriteReport,
                       std::optional<double> captureStartHostSeconds, std::optional<double> captureStopHostSeconds);

    friend bool operator==(const AudioCaptureResult&, const AudioCaptureResult&) = default;
};

}  // namespace audiotap
