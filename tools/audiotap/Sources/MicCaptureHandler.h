#pragma once

#include "AlignedResampler.h"
#include "AudioTapError.h"
#include "AudioUtilities.h"
#include "CaptureReports.h"
#include "WavWriter.h"
#include "WorkQueue.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace audiotap {

class PulseConnection;
class RecordStream;
struct PulseEvent;

// Records the microphone of one capture session into a 16 kHz mono 16-bit WAV file: a record
// stream on the chosen source (or the default one; a default that is a sink's monitor counts as
// no microphone), converted to 16 kHz mono, gap-filled on the host clock, counted in a write
// report, metered, and handed to a live sink. A change of the default source, or a stream the
// server kills (its source went away), restarts the stream with the restart policies.
//
// Threads: the owner calls start and stop; restarts, retries and device events run on the
// handler's own control queue (the restart path's "main queue"); the connection's loop thread
// converts and writes each buffer (the input tap's thread).
class MicCaptureHandler {
public:
    MicCaptureHandler(std::filesystem::path outputURL, bool debugLogging, LiveSink liveSink,
                      std::optional<DebugTapFault> debugFault = std::nullopt);
    ~MicCaptureHandler();  // stop()
    MicCaptureHandler(const MicCaptureHandler&) = delete;
    MicCaptureHandler& operator=(const MicCaptureHandler&) = delete;

    // Records on `deviceUID` (a source name; none = the default source).
    std::expected<void, AudioTapError> start(std::optional<std::string> deviceUID);
    // Ends the recording and finishes the WAV file. Safe to call more than once.
    void stop();

    CaptureWriteReport writeReport() const;
    void notePathLost();
    uint64_t firstFrameTime() const noexcept { return m_firstFrameTime.load(); }
    double currentLevelDBFS() const { return m_levelPublisher.currentLevelDBFS(); }
    const std::filesystem::path& outputURL() const noexcept { return m_outputURL; }
    bool isRecording() const noexcept { return m_isRecording.load(); }
    std::optional<std::string> selectedDeviceUID();
    int restartRetryCount();

private:
    std::expected<void, AudioTapError> ensureConnection();
    std::expected<void, AudioTapError> startEngine(const std::optional<std::string>& deviceUID);
    void installDeviceChangeListener();
    void installConfigChangeObserver();
    void handleEngineConfigChange();
    void handleDefaultInputDeviceChanged();
    void handleDeviceChange();
    void executeRestart(std::optional<std::string> deviceUID);
    void scheduleRestartRetry(std::optional<std::string> deviceUID);
    void armDebugFaultIfNeeded();
    bool isDeviceAvailable(const std::string& deviceUID);
    void onServerEvent(const PulseEvent& event);
    void finishFile();

    // The input tap, on the loop thread.
    void tapCallback(std::span<const float> samples, uint64_t hostTicks);
    bool writeSamples(std::span<const float> samples, uint64_t hostTicks, const char* operation);
    void recordWrite(int64_t frames, uint64_t hostTicks);
    void recordWriteFailure(const AudioTapError& error, const char* operation);
    bool hasTerminalFailure() const;

    const std::filesystem::path m_outputURL;
    const bool m_debugLogging;
    const LiveSink m_liveSink;
    const std::optional<DebugTapFault> m_debugFault;

    // Control-queue state.
    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<RecordStream> m_stream;  // the "engine" and its tap
    uint64_t m_streamGeneration = 0;
    bool m_tapInstalled = false;
    bool m_isRestarting = false;
    int m_restartRetryCount = 0;
    bool m_retryScheduled = false;
    bool m_deviceListenerInstalled = false;
    bool m_subscribed = false;
    bool m_configObserverInstalled = false;
    std::optional<std::string> m_selectedDeviceUID;
    std::string m_lastDefaultSource;
    double m_fileSampleRate = 0;
    bool m_debugFaultArmed = false;
    bool m_injectBadTapFormatOnce = false;
    bool m_stopped = false;

    // Written on the control queue only while no stream runs; read by the tap.
    std::optional<WavWriter> m_outputFile;
    int64_t m_hardwareRate = 0;
    int m_hardwareChannels = 0;

    // The tap's own state.
    AlignedResampler m_resampler{"Mic"};
    DebugRMSReporter m_debugRMS;

    std::atomic<bool> m_isRecording{false};
    std::atomic<uint64_t> m_firstFrameTime{0};
    LevelPublisher m_levelPublisher;
    mutable std::mutex m_reportLock;
    CaptureWriteReport m_report;
    WorkQueue m_control{"audiotap.mic"};
};

}  // namespace audiotap
