#pragma once

#include "Capture/AudioProcessEvents.h"
#include "Capture/AudioProcessMonitorBackend.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class SerialQueue;

// How the watch loop holds the input-process sensor.
class AudioInputProcessMonitoring {
public:
    virtual ~AudioInputProcessMonitoring() = default;
    // Events arrive one at a time on the monitor's own queue, never on the main thread.
    virtual void start(std::function<void(const AudioProcessEvent&)> handler) = 0;
    // No event is delivered after it returns.
    virtual void stop() = 0;
};

// Watches which processes run audio input or output and reports every change once. Three
// sources at once: the server's subscription (the process list, and the streams of known
// processes), a periodic poll of the processes running audio with a full reconcile every 30th
// tick, and a lost connection that comes back, which counts as a restart of the audio service.
// All state lives on one serial queue; a generation counter retires the work of an earlier run.
class AudioInputProcessMonitor final : public AudioInputProcessMonitoring {
public:
    using Handler = std::function<void(const AudioProcessEvent&)>;
    using DiagnosticHandler = std::function<void(const AudioProcessMonitorDiagnosticRecord&)>;
    static constexpr uint64_t fullReconcileEveryTicks = 30;

    // `backend` none: the sound server's.
    AudioInputProcessMonitor(std::string queueLabel, DiagnosticHandler diagnosticHandler,
                             std::optional<std::chrono::duration<double>> inputPollInterval,
                             std::unique_ptr<AudioProcessMonitorBackend> backend = nullptr);
    ~AudioInputProcessMonitor() override;
    AudioInputProcessMonitor(const AudioInputProcessMonitor&) = delete;
    AudioInputProcessMonitor& operator=(const AudioInputProcessMonitor&) = delete;

    void start(Handler handler) override;
    void stop() override;

    // How long after a lost connection the monitor tries to connect again.
    static constexpr std::chrono::milliseconds reconnectDelay{500};

private:
    class Timer;
    using Source = AudioProcessMonitorEventSource;

    void stopLocked();
    void enqueue(std::function<void()> work);
    void after(std::chrono::duration<double> delay, std::function<void()> work);
    void emit(const AudioProcessEvent& event, const Source& source, uint64_t generation);
    void recordTrigger(const Source& source);
    void record(const Source& source, std::optional<AudioProcessEvent> event);
    bool reconcile(const Source& source, uint64_t generation, bool shouldRecordTrigger, bool preserve);
    void scheduleDeferredReconcile(Source::Kind source, uint64_t generation, bool preserve);
    std::vector<AudioProcessActivity> activitiesPreservingKnownReadFailures(const AudioProcessMonitorSnapshot& snapshot) const;
    void synchronizeProcessListeners(uint64_t generation);
    void installSystemListeners(uint64_t generation);
    void removeAllListeners();
    void onNotice(const AudioProcessBackendNotice& notice, uint64_t generation);
    void refreshProcess(uint32_t objectID, const Source& source, uint64_t generation, bool shouldRecordTrigger);
    void handleServiceRestart(uint64_t generation);
    void scheduleReconnect(uint64_t generation);
    void scheduleInputPoll(uint64_t generation);
    void scheduleInputPollTick(uint64_t generation);
    void applyInputPollTickLocked(uint64_t generation);
    bool isCurrent(uint64_t generation) const { return generation == m_generation && m_handler != nullptr; }

    DiagnosticHandler m_diagnosticHandler;
    std::optional<std::chrono::duration<double>> m_inputPollInterval;
    std::unique_ptr<AudioProcessMonitorBackend> m_backend;
    Handler m_handler;
    uint64_t m_generation = 0;
    AudioProcessReconciler m_reconciler;
    bool m_pendingServiceRestartReconciliation = false;
    bool m_postSnapshotReconcileScheduled = false;
    bool m_subscribed = false;  // the one "system listener": the server's subscription
    std::map<uint32_t, AudioProcessID> m_processListeners;  // processes whose stream events count
    bool m_reconnecting = false;
    uint64_t m_inputPollTicks = 0;
    std::shared_ptr<bool> m_alive;  // work items hold it weakly, as a weak reference to the monitor
    std::unique_ptr<SerialQueue> m_queue;
    std::unique_ptr<Timer> m_timer;  // last: stopped first, so nothing posts to a queue being drained
};
