#pragma once

#include "AppAudioWriter.h"
#include "AudioTapError.h"
#include "AudioUtilities.h"
#include "CaptureReports.h"
#include "OutputDeviceChangeCoordinator.h"
#include "WorkQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace audiotap {

class PulseConnection;
class RecordStream;
struct PulseEvent;
struct PulseSinkInputInfo;

// Records what a set of processes plays (the other side of a call). Every sink input that belongs
// to one of the processes or to a process they started gets a monitor stream of its own; the
// streams are mixed, resampled to 16 kHz mono and written to the raw staging file whose
// descriptor the capture session hands over. Streams the application opens later are picked up
// from the server's sink-input events. A monitor stream killed because its sink input moved, or a
// change of the default output, takes the restart path. A lost connection (the sound server
// restarted or crashed) is waited out instead: the capture reconnects for as long as it runs and
// rebuilds on the processes it is pointed at by then, since they may have come back as new ones.
//
// Threads: the owner calls start, stop and retarget; the capture's own control queue runs the
// server events and restarts (the restart path's "main queue"); the writer queue
// "audiotap.writer" runs the write path; the connection's loop thread only hands data over.
class AppAudioCapture {
public:
    struct TranslatedProcess {
        int32_t pid = 0;
        std::string name;
        friend bool operator==(const TranslatedProcess&, const TranslatedProcess&) = default;
    };

    AppAudioCapture(std::vector<int32_t> pids, int outputFileDescriptor, int64_t sampleRate, int channels,
                    bool debugLogging, LiveSink liveSink);
    ~AppAudioCapture();  // stop()
    AppAudioCapture(const AppAudioCapture&) = delete;
    AppAudioCapture& operator=(const AppAudioCapture&) = delete;

    // startCapture() and then the default-output listener.
    std::expected<void, AudioTapError> start();
    // Ends the capture for good: no restart runs after it. Safe to call twice.
    void stop();
    // Points the running capture at other processes without a gap. While a rebuild is pending
    // (the server went away, the output changed) the processes are kept for the rebuild.
    std::expected<void, AudioTapError> retarget(std::vector<int32_t> pids);

    CaptureWriteReport writeReport() const { return m_writer.writeReport(); }
    double currentLevelDBFS() const { return m_writer.currentLevelDBFS(); }
    uint64_t appFirstFrameTime() const noexcept { return m_writer.firstFrameTime(); }
    int64_t actualSampleRate() const noexcept { return m_writer.actualSampleRate(); }
    int actualChannels() const noexcept { return m_writer.actualChannels(); }
    void notePathLost() { m_writer.notePathLost(); }
    // The resampler always exists here, so the staging file is 16 kHz mono.
    bool hasResampler() const noexcept { return true; }
    int64_t outputSampleRate() const noexcept { return 16000; }
    int outputChannels() const noexcept { return 1; }
    std::vector<int32_t> pids() const;
    int64_t requestedSampleRate() const noexcept { return m_sampleRate; }
    int requestedChannels() const noexcept { return m_channels; }
    OutputDeviceChangeCoordinator::State restartState();
    // Sink inputs currently recorded.
    std::size_t monitoredStreamCount();

    // Running processes among `pids`, with their names; fails when none runs.
    static std::expected<std::vector<TranslatedProcess>, AudioTapError> translatePIDs(std::span<const int32_t> pids);
    // Chooses the device rate (ceiling 384 kHz) and logs how it was chosen.
    static int64_t resolveActualSampleRate(int64_t tapRate, int64_t nominalRate, int64_t streamRate, int64_t requested);

private:
    struct Monitor {
        uint64_t key = 0;
        uint32_t sinkIndex = 0;
        int32_t pid = 0;
        std::unique_ptr<RecordStream> stream;
    };

    std::expected<void, AudioTapError> startCapture();
    void stopCapture();
    void installOutputDeviceChangeListener();
    void handleOutputDeviceChanged();
    void applyAction(OutputDeviceChangeCoordinator::Action action);
    void scheduleRetry(double delaySeconds);
    void completeRestart();
    void handleServerLost();
    void scheduleServerReconnect(std::chrono::steady_clock::duration delay);
    void reconnectAfterServerLoss();
    bool rebuildPending() const;

    std::expected<void, AudioTapError> ensureConnection();
    bool belongsToTarget(const PulseSinkInputInfo& info) const;
    std::expected<void, AudioTapError> openMonitor(const PulseSinkInputInfo& info);
    void closeMonitor(uint32_t sinkInputIndex);
    void closeAllMonitors();
    void openKeeper(uint32_t sinkIndex, const std::string& monitorSourceName);
    void openKeepers();
    void onServerEvent(const PulseEvent& event);
    void onMonitorFailed(uint64_t key, uint32_t sinkInputIndex, int serverError);
    void scheduleWriterTick(uint64_t generation);
    std::string processListText(const std::vector<TranslatedProcess>& processes) const;

    // Owner-visible settings.
    const int64_t m_sampleRate;
    const int m_channels;
    const bool m_debugLogging;
    mutable std::mutex m_pidsLock;
    std::vector<int32_t> m_pids;

    // Control-queue state.
    std::unique_ptr<PulseConnection> m_connection;
    std::map<uint32_t, Monitor> m_monitors;  // by sink-input index
    std::map<uint32_t, std::unique_ptr<RecordStream>> m_keepers;  // latency keepers, by sink index
    std::vector<int32_t> m_roots;            // the translated pids of the running capture
    std::string m_defaultSink;
    OutputDeviceChangeCoordinator m_coordinator;
    bool m_built = false;
    bool m_listenerInstalled = false;
    bool m_stopped = false;
    bool m_serverLost = false;        // waiting for the server to come back
    bool m_serverWaitLogged = false;  // one line per outage, not one per attempt
    uint64_t m_serverReconnectAttempt = 0;
    uint64_t m_nextStreamKey = 1;

    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_tickGeneration{0};
    AppAudioWriter m_writer;
    WorkQueue m_writeQueue{"audiotap.writer"};
    WorkQueue m_control{"audiotap.app"};
};

}  // namespace audiotap
