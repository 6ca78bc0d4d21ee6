#pragma once

// Whether recording can work right now, without recording anything. Here the "permissions" are
// the sound server accepting us (a refusal is a denial; no prompt exists) and a source that
// delivers audio; the system-audio status comes from real recording starts only.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class PermissionStatus { healthy, denied, broken, notDetermined };
std::string_view toString(PermissionStatus status) noexcept;
std::ostream& operator<<(std::ostream& os, PermissionStatus status);

enum class PermissionProblem { systemAudioRecordingDenied, systemAudioRecordingBroken, microphoneDenied, microphoneBroken };
std::string_view toString(PermissionProblem problem) noexcept;
std::string describe(PermissionProblem problem);
std::ostream& operator<<(std::ostream& os, PermissionProblem problem);

enum class MicrophoneHealthCheckMode { authorizationOnly, liveStream };

struct HealthCheckResult {
    PermissionStatus systemAudio = PermissionStatus::notDetermined;
    PermissionStatus microphone = PermissionStatus::notDetermined;

    std::vector<PermissionProblem> blockingProblems(bool requiresMicrophone) const;
    // The descriptions of the blocking problems, one per line.
    std::string notificationBody(bool requiresMicrophone) const;
    // "microphone=denied", comma-separated, for the log.
    std::string logSummary() const;
    friend bool operator==(const HealthCheckResult&, const HealthCheckResult&) = default;
};

// The permission trace in the private runtime folder: a fresh file each run, lines stamped.
class PermissionDebugLog {
public:
    explicit PermissionDebugLog(std::filesystem::path file);
    void append(std::string_view line);
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
    std::mutex m_mutex;
};

// What the sound server says about letting us record: 0 not determined (never, here),
// 2 denied: refused or unreachable, 3 authorised.
enum class MicrophoneAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

class PermissionHealthCheck {
public:
    // `sourceName`: the chosen microphone; none or empty: the server's default, when that is
    // not a sink's monitor.
    PermissionHealthCheck(PermissionDebugLog& log, std::optional<std::string> sourceName = std::nullopt);

    // Blocking: runs on a worker, never on the main thread. Never fails.
    HealthCheckResult runLive(bool requiresMicrophone, MicrophoneHealthCheckMode mode);

    static MicrophoneAuthorization microphoneAuthorization();
    // Largest absolute sample of the first channel.
    static float peakAmplitude(std::span<const float> interleaved, unsigned channels);

    static constexpr std::chrono::milliseconds probeDeadline{500};
    static constexpr std::chrono::milliseconds probePollInterval{20};

private:
    PermissionStatus checkMicrophoneLive();
    bool probeMicrophone();

    PermissionDebugLog& m_log;
    std::optional<std::string> m_sourceName;
};
