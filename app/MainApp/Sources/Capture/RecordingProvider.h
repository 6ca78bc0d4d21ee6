#pragma once

#include "Capture/RecordingResult.h"

#include "CaptureReports.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// What a recording is asked to capture.
struct RecordingStart {
    std::vector<std::int32_t> capturePIDs;  // empty: primaryPID alone
    std::int32_t primaryPID = 0;            // the process that triggered the recording
    bool noMic = false;                     // record no microphone
    std::optional<std::string> micDeviceUID;  // none or empty: the system default input
    bool debugLogging = false;
};

// The processes a running call's audio comes from: the application's root process first, no
// repeats. Only a default-built target has an empty list, which the recorder reads as the
// primary process alone.
struct CallCaptureTarget {
    CallCaptureTarget() = default;
    CallCaptureTarget(std::int32_t primaryPID, const std::vector<std::int32_t>& audioProcessPIDs);

    std::int32_t primaryPID = 0;
    std::vector<std::int32_t> audioProcessPIDs;
    friend bool operator==(const CallCaptureTarget&, const CallCaptureTarget&) = default;
};

// How call detection holds its active recorder and channel health reads it. All calls on the
// main thread.
class RecordingProvider {
public:
    virtual ~RecordingProvider() = default;

    [[nodiscard]] virtual std::expected<void, RecorderError> start(const RecordingStart& request) = 0;
    [[nodiscard]] virtual std::expected<RecordingResult, RecorderError> stop() = 0;
    [[nodiscard]] virtual std::expected<void, RecorderError> retarget(const CallCaptureTarget& target) = 0;
    [[nodiscard]] virtual std::expected<void, RecorderError> discard() = 0;
    // Refreshes the facts file with the writers' progress, at most once a second. Never fails.
    virtual void persistCaptureProgress() = 0;

    // Live readings of the running capture session.
    virtual bool hasCaptureSession() const = 0;
    virtual double micLevelDBFS() const = 0;  // −120 without a capture session
    virtual double appLevelDBFS() const = 0;
    virtual std::optional<audiotap::CaptureWriteReport> appWriteReport() const = 0;  // none without a session
    virtual std::optional<audiotap::CaptureWriteReport> micWriteReport() const = 0;
};
