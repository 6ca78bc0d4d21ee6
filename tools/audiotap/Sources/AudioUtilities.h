#pragma once

#include "HostClock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace audiotap {

// Audio handed to live sinks. Samples are interleaved, `channelCount` per frame; `hostTime` is
// the host clock when the buffer was handed over.
struct LiveAudioBuffer {
    std::vector<float> samples;
    int channelCount = 1;
    int sampleRate = 16000;
    uint64_t hostTime = 0;
    friend bool operator==(const LiveAudioBuffer&, const LiveAudioBuffer&) = default;
};

// Called from the capture threads, never from the owner's thread.
using LiveSink = std::function<void(const LiveAudioBuffer&)>;

// Fault injection of the microphone capture: a simulated device change this long after a start.
struct DebugTapFault {
    double triggerRestartAfter = 0;
    friend bool operator==(const DebugTapFault&, const DebugTapFault&) = default;
};

// Channel average; trailing samples that do not fill a frame are dropped.
std::vector<float> downmixToMono(std::span<const float> samples, int channels);

// 20·log10 of the RMS of a mean square; −120 for silence or no data.
double dbfsFromMeanSquare(double meanSquare) noexcept;
inline constexpr double silenceDBFS = -120.0;

// The device transport names, keyed by four-character code; "Unknown(<code>)" otherwise.
std::string transportTypeName(uint32_t code);
constexpr uint32_t fourCharCode(const char (&text)[5]) noexcept {
    return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

// The process's name (/proc/<pid>/comm), "?" when it cannot be read.
std::string getExecutableName(int32_t pid);

// Lets other threads read a capture path's current level: one writer, any number of readers.
class LevelPublisher {
public:
    static constexpr double stalenessSec = 0.5;

    void publish(double levelDBFS, uint64_t nowTicks = hostTicksNow());
    // −120 before any publish and once the last one is older than half a second.
    double currentLevelDBFS(uint64_t nowTicks = hostTicksNow()) const;

private:
    struct LevelSlot {
        double levelDBFS = silenceDBFS;
        uint64_t lastUpdateTicks = 0;
    };
    mutable std::mutex m_lock;
    LevelSlot m_slot;
};

// Per-buffer level meter with a periodic RMS report; used on one capture thread only.
struct DebugRMSReporter {
    double accumulator = 0;
    int64_t sampleCount = 0;
    double lastLevelDBFS = silenceDBFS;
    uint64_t nextReportTicks = 0;

    void add(double sumSq, int64_t samples) noexcept;
    // The window's (dBFS, samples) when it closes; the first call only starts the clock.
    std::optional<std::pair<double, int64_t>> tick(double intervalSeconds, uint64_t nowTicks = hostTicksNow()) noexcept;
};

// Sum of squares of float samples, in double precision.
double sumOfSquares(std::span<const float> samples) noexcept;

}  // namespace audiotap
