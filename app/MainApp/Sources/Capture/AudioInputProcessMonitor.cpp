#include "Capture/AudioInputProcessMonitor.h"

#include "Support/Logging.h"
#include "Support/SerialQueue.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

TALLYHOLLOW_LOG(lcAudioInputProcessMonitor, "AudioInputProcessMonitor")

namespace {

uint64_t uptimeNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

}  // namespace

// Delayed work: one thread that hands each item to the monitor's queue when its time comes.
class AudioInputProcessMonitor::Timer {
public:
    explicit Timer(SerialQueue& queue) : m_queue(queue), m_thread([this] { run(); }) {}
    ~Timer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void post(std::chrono::steady_clock::time_point when, std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.emplace(when, std::move(work));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_items.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto first = m_items.begin();
            if (std::chrono::steady_clock::now() < first->first) {
                m_wake.wait_until(lock, first->first);
                continue;
            }
            auto work = std::move(first->second);
            m_items.erase(first);
            m_queue.post(std::move(work));
        }
    }

    SerialQueue& m_queue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_items;
    bool m_stopping = false;
    std::thread m_thread;  // last: starts after the rest exists
};

AudioInputProcessMonitor::AudioInputProcessMonitor(std::string queueLabel, DiagnosticHandler diagnosticHandler,
                                                   std::optional<std::chrono::duration<double>> inputPollInterval,
                                                   std::unique_ptr<AudioProcessMonitorBackend> backend)
    : m_diagnosticHandler(std::move(diagnosticHandler)),
      m_inputPollInterval(inputPollInterval),
      m_alive(std::make_shared<bool>(true)),
      m_queue(std::make_unique<SerialQueue>(std::move(queueLabel)))
{
    // The backend connects to the server, so it is made on the queue like every later read.
    m_backend = backend ? std::move(backend) : m_queue->sync([] { return std::make_unique<PulseProcessMonitorBackend>(); });
    m_timer = std::make_unique<Timer>(*m_queue);
}

AudioInputProcessMonitor::~AudioInputProcessMonitor()
{
    stop();
    m_timer.reset();
    m_queue->sync([this] {
        m_alive.reset();
        m_backend.reset();
    });
}

void AudioInputProcessMonitor::enqueue(std::function<void()> work)
{
    m_queue->post([alive = std::weak_ptr<bool>(m_alive), work = std::move(work)] {
        if (alive.lock()) work();
    });
}

void AudioInputProcessMonitor::after(std::chrono::duration<double> delay, std::function<void()> work)
{
    const auto when = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    m_timer->post(when, [alive = std::weak_ptr<bool>(m_alive), work = std::move(work)] {
        if (alive.lock()) work();
    });
}

void AudioInputProcessMonitor::start(Handler handler)
{
    m_queue->sync([this, handler = std::move(handler)]() mutable {
        stopLocked();
        m_handler = std::move(handler);
        const uint64_t generation = ++m_generation;
        installSystemListeners(generation);
        const bool settled = reconcile(Source::of(Source::Kind::initialSnapshot), generation, true, true);
        if (!settled && !m_postSnapshotReconcileScheduled) {
            scheduleDeferredReconcile(Source::Kind::postInitialSnapshot, generation, true);
        }
        scheduleInputPoll(generation);
    });
}

void AudioInputProcessMonitor::stop()
{
    m_queue->sync([this] { stopLocked(); });
}

void AudioInputProcessMonitor::stopLocked()
{
    ++m_generation;
    removeAllListeners();
    m_handler = nullptr;
    m_reconciler.clear();
    m_pendingServiceRestartReconciliation = false;
    m_postSnapshotReconcileScheduled = false;
    m_reconnecting = false;
    m_inputPollTicks = 0;
}

void AudioInputProcessMonitor::record(const Source& source, std::optional<AudioProcessEvent> event)
{
    if (!m_diagnosticHandler) return;
    m_diagnosticHandler(AudioProcessMonitorDiagnosticRecord{
        .timestamp = std::chrono::system_clock::now(),
        .uptimeNanoseconds = uptimeNanoseconds(),
        .source = source,
        .event = std::move(event),
    });
}

void AudioInputProcessMonitor::recordTrigger(const Source& source) { record(source, std::nullopt); }

void AudioInputProcessMonitor::emit(const AudioProcessEvent& event, const Source& source, uint64_t generation)
{
    if (!isCurrent(generation)) return;
    record(source, event);
    // The handler may stop or restart the monitor; keep our own copy alive meanwhile.
    const Handler handler = m_handler;
    handler(event);
}

bool AudioInputProcessMonitor::reconcile(const Source& source, uint64_t generation, bool shouldRecordTrigger, bool preserve)
{
    if (!isCurrent(generation)) return false;
    if (shouldRecordTrigger) recordTrigger(source);
    auto snapshot = m_backend->snapshot();
    if (!snapshot) {
        emit(AudioProcessEvent::failed({.operation = AudioProcessMonitorFailure::Operation::enumerateProcesses,
                                        .objectID = std::nullopt,
                                        .status = snapshot.error().status,
                                        .message = snapshot.error().message}),
             source, generation);
        return false;
    }
    bool readFailure = false;
    for (const auto& failure : snapshot->failures) {
        emit(AudioProcessEvent::failed(failure), source, generation);
        readFailure = readFailure || failure.operation == AudioProcessMonitorFailure::Operation::readProcess;
    }
    if (!isCurrent(generation)) return false;
    const auto activities = preserve ? activitiesPreservingKnownReadFailures(*snapshot) : snapshot->activities;
    const auto events = m_reconciler.reconcile(activities);
    synchronizeProcessListeners(generation);
    installSystemListeners(generation);
    for (const auto& event : events) emit(event, source, generation);
    if (m_pendingServiceRestartReconciliation && !readFailure && isCurrent(generation)) {
        m_pendingServiceRestartReconciliation = false;
        m_postSnapshotReconcileScheduled = false;
        emit(AudioProcessEvent::serviceRestartReconciled(), source, generation);
    }
    return !(readFailure && m_pendingServiceRestartReconciliation);
}

std::vector<AudioProcessActivity> AudioInputProcessMonitor::activitiesPreservingKnownReadFailures(
    const AudioProcessMonitorSnapshot& snapshot) const
{
    std::set<uint32_t> unreadable;
    for (const auto& failure : snapshot.failures) {
        if (failure.operation == AudioProcessMonitorFailure::Operation::readProcess && failure.objectID)
            unreadable.insert(*failure.objectID);
    }
    if (unreadable.empty()) return snapshot.activities;
    auto activities = snapshot.activities;
    for (const auto& known : m_reconciler.knownActivities()) {
        const bool read = std::ranges::any_of(snapshot.activities, [&known](const AudioProcessActivity& a) {
            return a.id.objectID == known.id.objectID;
        });
        if (unreadable.contains(known.id.objectID) && !read) activities.push_back(known);
    }
    return activities;
}

void AudioInputProcessMonitor::scheduleDeferredReconcile(Source::Kind source, uint64_t generation, bool preserve)
{
    m_postSnapshotReconcileScheduled = true;
    enqueue([this, source, generation, preserve] {
        if (!isCurrent(generation)) return;
        m_postSnapshotReconcileScheduled = false;
        (void)reconcile(Source::of(source), generation, true, preserve);
    });
}

// Stream events count for known processes only; "installing" a process's listeners is noting
// it, which cannot fail, and is followed by one read so a change just before is not missed.
void AudioInputProcessMonitor::synchronizeProcessListeners(uint64_t generation)
{
    const auto known = m_reconciler.knownActivities();
    std::erase_if(m_processListeners, [this](const auto& entry) { return !m_reconciler.known().contains(entry.first); });
    for (const auto& activity : known) {
        const auto existing = m_processListeners.find(activity.id.objectID);
        if (existing != m_processListeners.end() && existing->second == activity.id) continue;
        m_processListeners.insert_or_assign(activity.id.objectID, activity.id);
        const uint32_t objectID = activity.id.objectID;
        const Source source{Source::Kind::postListenerSnapshot, activity.id, 0};
        enqueue([this, objectID, source, generation] { refreshProcess(objectID, source, generation, false); });
    }
}

void AudioInputProcessMonitor::installSystemListeners(uint64_t generation)
{
    if (m_subscribed) return;
    auto listening = m_backend->listen([this, alive = std::weak_ptr<bool>(m_alive), generation](AudioProcessBackendNotice notice) {
        // Called on the server's loop thread: only hand it to the queue.
        if (!alive.lock()) return;
        enqueue([this, notice, generation] { onNotice(notice, generation); });
    });
    if (!listening) {
        emit(AudioProcessEvent::failed({.operation = AudioProcessMonitorFailure::Operation::installListener,
                                        .objectID = 1,
                                        .status = listening.error().status,
                                        .message = listening.error().message}),
             Source::of(Source::Kind::listenerLifecycle), generation);
        // No server yet, or it went away between two calls: keep trying, and treat its
        // coming (back) as a restart of the service.
        if (isCurrent(generation)) scheduleReconnect(generation);
        return;
    }
    m_subscribed = true;
}

void AudioInputProcessMonitor::removeAllListeners()
{
    if (m_subscribed) m_backend->unlisten();
    m_subscribed = false;
    m_processListeners.clear();
}

void AudioInputProcessMonitor::onNotice(const AudioProcessBackendNotice& notice, uint64_t generation)
{
    if (!isCurrent(generation)) return;
    switch (notice.kind) {
    case AudioProcessBackendNotice::Kind::processListChanged:
        (void)reconcile(Source::of(Source::Kind::processListChanged), generation, true, true);
        return;
    case AudioProcessBackendNotice::Kind::streamChanged: {
        const auto trigger = m_backend->resolve(notice);
        if (!trigger) return;
        const auto listener = m_processListeners.find(trigger->objectID);
        if (listener == m_processListeners.end()) return;
        refreshProcess(trigger->objectID, {Source::Kind::processPropertyChanged, listener->second, trigger->selector},
                       generation, true);
        return;
    }
    case AudioProcessBackendNotice::Kind::connectionLost:
        qCInfo(lcAudioInputProcessMonitor).noquote() << "Sound server connection lost; reconnecting";
        m_subscribed = false;  // the subscription died with the connection
        scheduleReconnect(generation);
        return;
    }
}

void AudioInputProcessMonitor::scheduleReconnect(uint64_t generation)
{
    if (m_reconnecting) return;
    m_reconnecting = true;
    after(reconnectDelay, [this, generation] {
        if (!isCurrent(generation)) return;
        m_reconnecting = false;
        if (!m_backend->reconnect()) {
            scheduleReconnect(generation);
            return;
        }
        handleServiceRestart(generation);
    });
}

void AudioInputProcessMonitor::refreshProcess(uint32_t objectID, const Source& source, uint64_t generation,
                                              bool shouldRecordTrigger)
{
    if (!isCurrent(generation)) return;
    if (shouldRecordTrigger) recordTrigger(source);
    const auto known = m_reconciler.known().find(objectID);
    if (known == m_reconciler.known().end()) {
        (void)reconcile(source, generation, false, true);
        return;
    }
    auto activity = m_backend->activity(objectID);
    if (!activity) {
        emit(AudioProcessEvent::failed({.operation = AudioProcessMonitorFailure::Operation::readProcess,
                                        .objectID = objectID,
                                        .status = activity.error().status,
                                        .message = activity.error().message}),
             source, generation);
        (void)reconcile(source, generation, false, true);
        return;
    }
    if (!*activity) {
        (void)reconcile(source, generation, false, true);
        return;
    }
    auto list = m_reconciler.knownActivities();
    std::erase_if(list, [objectID](const AudioProcessActivity& a) { return a.id.objectID == objectID; });
    list.push_back(**activity);
    const auto events = m_reconciler.reconcile(list);
    synchronizeProcessListeners(generation);
    for (const auto& event : events) emit(event, source, generation);
}

void AudioInputProcessMonitor::handleServiceRestart(uint64_t generation)
{
    if (!isCurrent(generation)) return;
    const Source source = Source::of(Source::Kind::serviceRestarted);
    recordTrigger(source);
    const auto previous = m_reconciler.knownActivities();
    removeAllListeners();
    m_reconciler.clear();
    const uint64_t next = ++m_generation;
    m_pendingServiceRestartReconciliation = true;
    m_postSnapshotReconcileScheduled = false;
    emit(AudioProcessEvent::serviceRestarted(), source, next);
    for (const auto& activity : previous) emit(AudioProcessEvent::removed(activity.id), source, next);
    installSystemListeners(next);
    const bool settled = reconcile(source, next, false, false);
    if (!settled && !m_postSnapshotReconcileScheduled) {
        scheduleDeferredReconcile(Source::Kind::postRestartSnapshot, next, false);
    }
    // The poll of the old generation ends at its next tick; the new one takes over, so a
    // missed stream notice is still caught after a restart.
    if (m_inputPollInterval) scheduleInputPollTick(next);
}

void AudioInputProcessMonitor::scheduleInputPoll(uint64_t generation)
{
    if (!m_inputPollInterval) return;
    qCInfo(lcAudioInputProcessMonitor).noquote()
        << QStringLiteral("Input poll: %1s, full every %2 ticks").arg(m_inputPollInterval->count()).arg(fullReconcileEveryTicks);
    scheduleInputPollTick(generation);
}

void AudioInputProcessMonitor::scheduleInputPollTick(uint64_t generation)
{
    after(*m_inputPollInterval, [this, generation] {
        if (!isCurrent(generation)) return;  // the poll belongs to one run and ends with it
        applyInputPollTickLocked(generation);
        if (isCurrent(generation)) scheduleInputPollTick(generation);
    });
}

void AudioInputProcessMonitor::applyInputPollTickLocked(uint64_t generation)
{
    if (!isCurrent(generation)) return;
    ++m_inputPollTicks;
    if (m_inputPollTicks % fullReconcileEveryTicks == 0) {
        (void)reconcile(Source::of(Source::Kind::periodicFullReconcile), generation, true, true);
        return;
    }
    const auto polled = inputPollObjectIDs(m_reconciler.knownActivities());
    if (polled.empty()) return;
    const auto inputs = [this] {
        std::map<uint32_t, bool> map;
        for (const auto& [objectID, activity] : m_reconciler.known()) map[objectID] = activity.inputRunning;
        return map;
    };
    const auto before = inputs();
    for (const uint32_t objectID : polled) refreshProcess(objectID, Source::of(Source::Kind::periodicInputPoll), generation, false);
    const auto afterwards = inputs();
    std::vector<uint32_t> ascending = polled;
    std::ranges::sort(ascending);
    for (const uint32_t objectID : ascending) {
        const auto now = afterwards.find(objectID);
        if (now == afterwards.end()) continue;
        const auto then = before.find(objectID);
        if (before.empty() || then == before.end() || then->second != now->second) {
            qCInfo(lcAudioInputProcessMonitor).noquote()
                << QStringLiteral("Input poll delta: objectID=%1 input=%2").arg(objectID).arg(now->second ? "true" : "false");
        }
    }
}
