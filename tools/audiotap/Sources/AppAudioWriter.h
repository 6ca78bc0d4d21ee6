#pragma once

#include "AlignedResampler.h"
#include "AudioUtilities.h"
#include "CaptureReports.h"
#include "StreamMixer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace audiotap {

// The app-audio write path, run on the writer queue: mixes the monitor streams, resamples the
// mix to 16 kHz mono, fills timeline gaps with silence, writes little-endian 32-bit floats to
// the raw staging file, and keeps the write report, the level meter and the live sink current.
// Only the report, level and first-frame getters may be called from other threads.
class AppAudioWriter {
public:
    AppAudioWriter(int outputFileDescriptor, bool debugLogging, LiveSink liveSink);

    // Sets the device rate and channel count of the streams that follow; a change first writes
    // out everything the mixer holds.
    void configure(int64_t sampleRate, int channels);
    // One buffer of one monitor stream: `hostTicks` is its first frame's host time.
    void addStreamData(uint64_t streamKey, uint64_t hostTicks, std::span<const float> samples, int64_t streamRate,
                       uint64_t nowTicks = hostTicksNow());
    void endStream(uint64_t streamKey);
    // Lets held frames leave once they are older than the holdback (a periodic call).
    void tick(uint64_t nowTicks = hostTicksNow());
    // Writes out everything the mixer holds (a stop or a restart).
    void flushAll();
    // At the very end: also the resampler's held-back tail.
    void finish();
    // The next buffer is the first after a start: it logs the format again.
    void noteStarted() { m_didLogFormat = false; }

    CaptureWriteReport writeReport() const;
    void notePathLost();
    double currentLevelDBFS() const { return m_levelPublisher.currentLevelDBFS(); }
    uint64_t firstFrameTime() const noexcept { return m_firstFrameTime.load(); }
    int actualChannels() const noexcept { return m_actualChannels.load(); }
    int64_t actualSampleRate() const noexcept { return m_actualSampleRate.load(); }
    void setActualSampleRate(int64_t rate) noexcept { m_actualSampleRate.store(rate); }
    uint64_t debugTotalBytes() const noexcept { return m_debugTotalBytes; }

private:
    void processBlocks(std::vector<StreamMixer::Block> blocks);
    void processBlock(const StreamMixer::Block& block);
    void writeCapturedBuffer(std::span<const float> samples, double hostSeconds);
    void writeCapturedBytes(std::span<const float> samples, uint64_t hostTicks, bool boundaryKnown);

    int m_fd;
    bool m_debugLogging;
    LiveSink m_liveSink;
    std::optional<StreamMixer> m_mixer;
    AlignedResampler m_resampler;
    DebugRMSReporter m_debugRMS;
    uint64_t m_debugTotalBytes = 0;
    bool m_didLogFormat = false;
    double m_lastHostSeconds = 0;
    LevelPublisher m_levelPublisher;
    mutable std::mutex m_reportLock;
    CaptureWriteReport m_report;
    std::atomic<uint64_t> m_firstFrameTime{0};
    std::atomic<int> m_actualChannels{0};
    std::atomic<int64_t> m_actualSampleRate{0};
};

}  // namespace audiotap
