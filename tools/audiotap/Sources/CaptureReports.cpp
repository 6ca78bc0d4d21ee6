#include "CaptureReports.h"

#include "HostClock.h"

#include <limits>

namespace audiotap {

void CaptureWriteReport::fail(std::string operation, std::optional<int32_t> code, std::optional<uint64_t> hostTicks) {
    if (terminalFailure()) return;
    failureOperation = std::move(operation);
    failureCode = code;
    if (hostTicks) firstFailureHostSeconds = hostTicksToSeconds(*hostTicks);
}

void CaptureWriteReport::recordSuccess(uint64_t bytes, double hostSeconds) {
    if (bytes == 0) return;
    successfulBytes += bytes;
    if (!firstSuccessfulHostSeconds) firstSuccessfulHostSeconds = hostSeconds;
    lastSuccessfulHostSeconds = hostSeconds;
}

int32_t clampToInt32(int64_t value) noexcept {
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

AudioCaptureResult::AudioCaptureResult(std::filesystem::path appAudioFileURL_,
                                       std::optional<std::filesystem::path> micAudioFileURL_,
                                       int64_t actualSampleRate_, int64_t actualChannels_, double micDelay_,
                                       std::optional<bool> micDelayWasMeasured_, std::optional<bool> micWasRequested_,
                                       CaptureWriteReport appWriteReport_, CaptureWriteReport micWriteReport_,
                                       std::optional<double> captureStartHostSeconds_,
                                       std::optional<double> captureStopHostSeconds_)
    : appAudioFileURL(std::move(appAudioFileURL_)),
      micAudioFileURL(std::move(micAudioFileURL_)),
      actualSampleRate(actualSampleRate_),
      actualChannels(actualChannels_),
      micDelay(micDelay_),
      micDelayWasMeasured(micDelayWasMeasured_.value_or(micAudioFileURL.has_value() && micDelay_ != 0)),
      micWasRequested(micWasRequested_.value_or(micAudioFileURL.has_value())),
      appWriteReport(std::move(appWriteReport_)),
      micWriteReport(std::move(micWriteReport_)),
      captureStartHostSeconds(captureStartHostSeconds_),
      captureStopHostSeconds(captureStopHostSeconds_) {}

}  // namespace audiotap
