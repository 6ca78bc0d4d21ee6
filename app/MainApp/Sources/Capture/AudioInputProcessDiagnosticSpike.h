#pragma once

#include "Capture/AudioInputProcessMonitor.h"

// The "--audio-input-spike" mode: the input-process monitor runs alone and each of its
// diagnostic records becomes one log line; nothing is recorded.
class AudioInputProcessDiagnosticSpike final : public AudioInputProcessMonitoring {
public:
    using Sink = AudioInputProcessMonitor::DiagnosticHandler;
    static constexpr std::chrono::duration<double> inputPollInterval{2.0};

    // `sink` is called on the monitor's queue.
    explicit AudioInputProcessDiagnosticSpike(Sink sink = logToConsole,
                                              std::unique_ptr<AudioProcessMonitorBackend> backend = nullptr);

    void start(std::function<void(const AudioProcessEvent&)> handler = [](const AudioProcessEvent&) {}) override;
    void stop() override;

    // One info line under "com.tallyhollow.AudioInputProcessSpike": the record's log line.
    static void logToConsole(const AudioProcessMonitorDiagnosticRecord& record);

private:
    AudioInputProcessMonitor m_monitor;
};
