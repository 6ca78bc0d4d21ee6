#include "AppAudioCapture.h"

#include "AudioTapLog.h"
#include "ProcessTreeEnumerator.h"
#include "PulseConnection.h"
#include "SampleRateQuery.h"

#include <chrono>

namespace audiotap {

namespace {

constexpr Logger captureLogger{"AppAudioCapture"};
constexpr auto writerTickInterval = std::chrono::milliseconds(100);
// The stereo mixdown every monitor stream is asked for; the server mixes each sink input to it.
constexpr int tapChannels = 2;
// How soon after a lost connection, and then how often, the capture tries the server again.
constexpr auto serverReconnectFirstDelay = std::chrono::milliseconds(500);
constexpr auto serverReconnectInterval = std::chrono::seconds(1);

std::chrono::steady_clock::duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

AppAudioCapture::AppAudioCapture(std::vector<int32_t> pids, int outputFileDescriptor, int64_t sampleRate, int channels,
                                 bool debugLogging, LiveSink liveSink)
    : m_sampleRate(sampleRate),
      m_channels(channels),
      m_debugLogging(debugLogging),
      m_pids(std::move(pids)),
      m_writer(outputFileDescriptor, debugLogging, std::move(liveSink)) {}

AppAudioCapture::~AppAudioCapture() {
    stop();
    m_control.close();
    m_writeQueue.close();
}

std::vector<int32_t> AppAudioCapture::pids() const {
    std::lock_guard lock(m_pidsLock);
    return m_pids;
}

OutputDeviceChangeCoordinator::State AppAudioCapture::restartState() {
    return m_control.sync([this] { return m_coordinator.state; });
}

std::size_t AppAudioCapture::monitoredStreamCount() {
    return m_control.sync([this] { return m_monitors.size(); });
}

std::expected<std::vector<AppAudioCapture::TranslatedProcess>, AudioTapError> AppAudioCapture::translatePIDs(
    std::span<const int32_t> pids) {
    std::vector<TranslatedProcess> translated;
    for (const int32_t pid : pids) {
        if (ProcessTreeEnumerator::isRunning(pid)) translated.push_back({pid, getExecutableName(pid)});
    }
    if (translated.empty()) return std::unexpected(AudioTapError::pidTranslation(static_cast<int>(pids.size())));
    return translated;
}

int64_t AppAudioCapture::resolveActualSampleRate(int64_t tapRate, int64_t nominalRate, int64_t streamRate,
                                                 int64_t requested) {
    const ResolvedRate resolved = SampleRateQuery::chooseRate(tapRate, nominalRate, streamRate, requested);
    switch (resolved.source) {
    case RateSource::tap:
        if (resolved.differsFromRequested)
            captureLogger.error("Tap rate " + std::to_string(tapRate) + " Hz differs from requested " + std::to_string(requested) + " Hz");
        captureLogger.info("Using tap format rate: " + std::to_string(tapRate) + " Hz");
        return resolved.rate;
    case RateSource::requestedFallback:
        captureLogger.error("Cannot query sample rate, using requested " + std::to_string(requested) + " Hz");
        return resolved.rate;
    case RateSource::mismatchPreferNominal:
        captureLogger.error("Rate mismatch: nominal=" + std::to_string(nominalRate) + ", stream=" + std::to_string(streamRate) +
                     " — using nominal rate (stream scope may reflect BT HFP)");
        break;
    case RateSource::consistent:
    case RateSource::onlyNominal:
    case RateSource::onlyStream: break;
    }
    if (resolved.differsFromRequested)
        captureLogger.error("Aggregate device rate " + std::to_string(resolved.rate) + " Hz differs from requested " +
                     std::to_string(requested) + " Hz");
    return resolved.rate;
}

std::string AppAudioCapture::processListText(const std::vector<TranslatedProcess>& processes) const {
    std::string text;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        if (i > 0) text += ", ";
        text += processes[i].name + " (" + std::to_string(processes[i].pid) + ")";
    }
    return text;
}

// --- Owner operations -------------------------------------------------------------------------

std::expected<void, AudioTapError> AppAudioCapture::start() {
    return m_control.sync([this]() -> std::expected<void, AudioTapError> {
        if (m_stopped) return std::unexpected(AudioTapError::notCapturing());
        if (auto started = startCapture(); !started) return started;
        installOutputDeviceChangeListener();
        return {};
    });
}

void AppAudioCapture::stop() {
    const bool stoppedNow = m_control.sync([this] {
        if (m_stopped) return false;
        m_stopped = true;
        stopCapture();
        m_listenerInstalled = false;
        m_keepers.clear();
        m_connection.reset();
        captureLogger.info("Audio capture stopped");
        return true;
    });
    if (!stoppedNow) return;
    // Pending rebuilds would find the capture stopped anyway; drop them.
    m_control.cancelDelayed();
    m_writeQueue.sync([this] { m_writer.finish(); });
}

std::expected<void, AudioTapError> AppAudioCapture::retarget(std::vector<int32_t> pids) {
    return m_control.sync([this, &pids]() -> std::expected<void, AudioTapError> {
        auto translated = translatePIDs(pids);
        if (!translated) return std::unexpected(translated.error());
        if (m_stopped) return std::unexpected(AudioTapError::notCapturing());
        // The caller may learn of a restarted server before our disconnect handler has run.
        if (m_connection && !m_connection->isReady()) handleServerLost();
        if (!m_built && rebuildPending()) {
            // The old processes may be gone for good (a call application that died with the
            // server): the rebuild must look for these ones.
            {
                std::lock_guard lock(m_pidsLock);
                m_pids = pids;
            }
            captureLogger.info("App audio tap retargeted for the rebuild: " + std::to_string(translated->size()) + " PID(s) [" +
                        processListText(*translated) + "]");
            if (m_serverLost) scheduleServerReconnect(std::chrono::steady_clock::duration::zero());
            return {};
        }
        if (!m_built || !m_connection) return std::unexpected(AudioTapError::notCapturing());
        auto inputs = m_connection->sinkInputs();
        if (!inputs) return std::unexpected(inputs.error());

        m_roots.clear();
        for (const auto& process : *translated) m_roots.push_back(process.pid);
        std::vector<uint32_t> leaving;
        for (const auto& [index, monitor] : m_monitors)
            if (!ProcessTreeEnumerator::belongsToTree(monitor.pid, m_roots)) leaving.push_back(index);
        for (const uint32_t index : leaving) closeMonitor(index);
        for (const auto& input : *inputs)
            if (!m_monitors.contains(input.index) && belongsToTarget(input)) (void)openMonitor(input);
        {
            std::lock_guard lock(m_pidsLock);
            m_pids = pids;
        }
        captureLogger.info("App audio tap retargeted: " + std::to_string(translated->size()) + " PID(s) [" +
                    processListText(*translated) + "]");
        return {};
    });
}

// --- Building and tearing down (control queue) ---------------------------------------------------

std::expected<void, AudioTapError> AppAudioCapture::ensureConnection() {
    if (m_connection && m_connection->isReady()) return {};
    closeAllMonitors();  // streams never outlive their connection
    m_keepers.clear();
    m_connection.reset();
    auto connected = PulseConnection::connect("Tallyhollow app audio");
    if (!connected) return std::unexpected(connected.error());
    m_connection = std::move(*connected);
    m_connection->setDisconnectHandler([this](int) {
        m_control.post([this] {
            captureLogger.error("App audio: lost the connection to the sound server");
            handleServerLost();
        });
    });
    auto subscribed = m_connection->subscribe([this](const PulseEvent& event) {
        m_control.post([this, event] { onServerEvent(event); });
    });
    if (!subscribed) {
        m_connection.reset();
        return std::unexpected(AudioTapError::deviceStartFailed(static_cast<int>(subscribed.error().code)));
    }
    return {};
}

std::expected<void, AudioTapError> AppAudioCapture::startCapture() {
    if (auto connected = ensureConnection(); !connected) return connected;

    const std::vector<int32_t> requested = pids();
    auto translated = translatePIDs(requested);
    if (!translated) return std::unexpected(translated.error());
    captureLogger.info("App audio tap: " + std::to_string(translated->size()) + " PID(s) [" + processListText(*translated) + "]");
    if (m_debugLogging) {
        for (const auto& process : *translated) {
            captureLogger.info("[debug] Tap target: pid=" + std::to_string(process.pid) + " exe=" + process.name +
                        " bundle=" + ProcessTreeEnumerator::executablePath(process.pid).value_or("?") +
                        " audioObjectID=" + std::to_string(process.pid));
        }
    }

    auto server = m_connection->serverInfo();
    if (!server || server->defaultSinkName.empty()) return std::unexpected(AudioTapError::noDefaultOutput());
    captureLogger.info("System output device: " + std::string(privateValue));

    auto sink = m_connection->sinkInfo(server->defaultSinkName);
    if (m_debugLogging) {
        captureLogger.info("[debug] Default output device: name=" + (sink ? sink->description : std::string("?")) +
                    " uid=" + server->defaultSinkName +
                    " transport=" + (sink ? transportTypeName(sink->transportCode) : std::string("?")) +
                    " rate=" + fixedText(sink ? sink->sampleRate : 0, 6));
    }
    // The rate the default output mixes at stands for the tap's format; the monitor's rate is the
    // device's own view of it.
    int64_t tapRate = 0;
    int64_t nominalRate = 0;
    if (sink) {
        tapRate = sink->sampleRate;
        nominalRate = sink->sampleRate;
    } else {
        captureLogger.error("queryTapSampleRate failed (status: " + std::to_string(sink.error().code) + ")");
    }
    const int64_t rate = resolveActualSampleRate(tapRate, nominalRate, 0, m_sampleRate);
    m_writer.setActualSampleRate(rate);
    m_writeQueue.sync([this, rate] {
        m_writer.configure(rate, tapChannels);
        m_writer.noteStarted();
    });

    m_roots.clear();
    for (const auto& process : *translated) m_roots.push_back(process.pid);
    m_defaultSink = server->defaultSinkName;

    auto inputs = m_connection->sinkInputs();
    if (!inputs) return std::unexpected(AudioTapError::deviceStartFailed(static_cast<int>(inputs.error().code)));
    openKeepers();
    m_running = true;
    m_built = true;
    for (const auto& input : *inputs) {
        if (!belongsToTarget(input)) continue;
        if (auto opened = openMonitor(input); !opened && isAccessDeniedError(static_cast<int>(opened.error().code))) {
            const auto denied = AudioTapError::processTapCreation(systemAudioPermissionDeniedStatus);
            captureLogger.error("Failed to create process tap (pids=" + pidListText(requested) + "): " + denied.userMessage());
            stopCapture();
            return std::unexpected(denied);
        }
    }
    scheduleWriterTick(m_tickGeneration.load());
    captureLogger.info("Audio capture started (PIDs " + pidListText(requested) + ", rate: " + std::to_string(rate) + " Hz)");
    return {};
}

void AppAudioCapture::stopCapture() {
    m_running = false;
    if (m_debugLogging)
        captureLogger.info("[debug] App audio capture stopping: totalBytes=" +
                    std::to_string(m_writeQueue.sync([this] { return m_writer.debugTotalBytes(); })));
    ++m_tickGeneration;
    closeAllMonitors();
    m_built = false;
    // No write happens after this returns: the queued buffers are written, the mix flushed.
    m_writeQueue.sync([this] {
        m_writer.flushAll();
        m_writer.noteStarted();
    });
}

bool AppAudioCapture::belongsToTarget(const PulseSinkInputInfo& info) const {
    return info.processID && ProcessTreeEnumerator::belongsToTree(*info.processID, m_roots);
}

std::expected<void, AudioTapError> AppAudioCapture::openMonitor(const PulseSinkInputInfo& info) {
    auto sink = m_connection->sinkInfo(info.sinkIndex);
    if (!sink) return std::unexpected(sink.error());
    const uint64_t key = m_nextStreamKey++;
    const int64_t rate = m_writer.actualSampleRate();
    RecordStreamRequest request;
    request.name = "Tallyhollow app audio";
    request.sourceName = sink->monitorSourceName;
    request.monitorSinkInput = info.index;
    request.sampleRate = static_cast<uint32_t>(rate);
    request.channels = tapChannels;
    request.fragmentFrames = static_cast<uint32_t>(rate / 25);  // 40 ms
    const uint32_t sinkInputIndex = info.index;
    RecordStreamCallbacks callbacks{
        .onData =
            [this, key](std::span<const float> samples, uint64_t hostTicks) {
                if (!m_running.load()) return;
                m_writeQueue.post([this, key, hostTicks, data = std::vector<float>(samples.begin(), samples.end())] {
                    m_writer.addStreamData(key, hostTicks, data, m_writer.actualSampleRate());
                });
            },
        .onFailed =
            [this, key, sinkInputIndex](int serverError) {
                m_control.post([this, key, sinkInputIndex, serverError] { onMonitorFailed(key, sinkInputIndex, serverError); });
            },
    };
    auto stream = m_connection->openRecordStream(request, std::move(callbacks));
    if (!stream) {
        captureLogger.error("App audio: could not record sink input " + std::to_string(info.index) + ": " +
                     stream.error().userMessage());
        return std::unexpected(stream.error());
    }
    if (m_debugLogging)
        captureLogger.info("[debug] Monitoring sink input " + std::to_string(info.index) + " of pid " +
                    std::to_string(info.processID.value_or(0)) + " on sink " + std::to_string(info.sinkIndex));
    m_monitors[info.index] = Monitor{key, info.sinkIndex, info.processID.value_or(0), std::move(*stream)};
    return {};
}

void AppAudioCapture::closeMonitor(uint32_t sinkInputIndex) {
    auto found = m_monitors.find(sinkInputIndex);
    if (found == m_monitors.end()) return;
    const uint64_t key = found->second.key;
    m_monitors.erase(found);
    m_writeQueue.post([this, key] { m_writer.endStream(key); });
}

// Keepers stay through restarts (a sink that fell back to rendering seconds ahead would cost the
// rebuilt capture that much audio) and end with stop().
void AppAudioCapture::openKeeper(uint32_t sinkIndex, const std::string& monitorSourceName) {
    if (m_keepers.contains(sinkIndex) || monitorSourceName.empty()) return;
    RecordStreamRequest request;
    request.name = "Tallyhollow latency keeper";
    request.sourceName = monitorSourceName;
    request.latencyKeeper = true;
    auto keeper = m_connection->openRecordStream(request, {});
    if (!keeper) {
        if (m_debugLogging)
            captureLogger.info("[debug] No latency keeper on sink " + std::to_string(sinkIndex) + ": " + keeper.error().userMessage());
        return;
    }
    m_keepers[sinkIndex] = std::move(*keeper);
}

void AppAudioCapture::openKeepers() {
    auto sinks = m_connection->sinks();
    if (!sinks) return;
    for (const auto& sink : *sinks) openKeeper(sink.index, sink.monitorSourceName);
}

void AppAudioCapture::closeAllMonitors() {
    while (!m_monitors.empty()) closeMonitor(m_monitors.begin()->first);
}

void AppAudioCapture::scheduleWriterTick(uint64_t generation) {
    m_writeQueue.postAfter(writerTickInterval, [this, generation] {
        if (generation != m_tickGeneration.load() || !m_running.load()) return;
        m_writer.tick();
        scheduleWriterTick(generation);
    });
}

// --- Events and the restart path (control queue) --------------------------------------------

void AppAudioCapture::onServerEvent(const PulseEvent& event) {
    if (!m_built || !m_connection) return;
    switch (event.facility) {
    case PulseEventFacility::sink: {
        if (event.type == PulseEventType::removed) {
            m_keepers.erase(event.index);
        } else if (event.type == PulseEventType::added) {
            if (auto sink = m_connection->sinkInfo(event.index)) openKeeper(sink->index, sink->monitorSourceName);
        }
        return;
    }
    case PulseEventFacility::sinkInput: {
        if (event.type == PulseEventType::removed) {
            closeMonitor(event.index);
            return;
        }
        auto info = m_connection->sinkInput(event.index);
        if (!info) return;
        if (!*info) {
            closeMonitor(event.index);
            return;
        }
        const auto monitor = m_monitors.find(event.index);
        if (monitor == m_monitors.end()) {
            if (belongsToTarget(**info)) (void)openMonitor(**info);
            return;
        }
        if ((*info)->sinkIndex != monitor->second.sinkIndex) handleOutputDeviceChanged();
        return;
    }
    case PulseEventFacility::server: {
        if (!m_listenerInstalled) return;
        auto server = m_connection->serverInfo();
        if (server && !server->defaultSinkName.empty() && server->defaultSinkName != m_defaultSink) handleOutputDeviceChanged();
        return;
    }
    case PulseEventFacility::source:
    case PulseEventFacility::sourceOutput:
    case PulseEventFacility::client:
    case PulseEventFacility::other: return;
    }
}

void AppAudioCapture::onMonitorFailed(uint64_t key, uint32_t sinkInputIndex, int serverError) {
    const auto monitor = m_monitors.find(sinkInputIndex);
    if (monitor == m_monitors.end() || monitor->second.key != key) return;
    closeMonitor(sinkInputIndex);
    if (!m_built || !m_connection) return;
    if (m_debugLogging)
        captureLogger.info("[debug] Monitor stream of sink input " + std::to_string(sinkInputIndex) +
                    " ended: " + serverErrorText(serverError));
    if (isKilledError(serverError)) {
        // Killed: its sink input either ended (the application closed that stream) or moved to
        // another output. Only a move is a device change.
        auto info = m_connection->sinkInput(sinkInputIndex);
        if (info && !*info) return;
    }
    handleOutputDeviceChanged();
}

void AppAudioCapture::installOutputDeviceChangeListener() {
    if (m_listenerInstalled) return;
    m_listenerInstalled = true;
    captureLogger.info("App audio: listening for default output device changes");
}

void AppAudioCapture::handleOutputDeviceChanged() {
    if (!m_running.load()) return;
    const auto action = m_coordinator.handle(OutputDeviceChangeCoordinator::Event::deviceChanged());
    if (action.kind == OutputDeviceChangeCoordinator::Action::Kind::ignore) return;
    captureLogger.info("App audio: default output device changed, recreating tap...");
    if (m_debugLogging && m_connection) {
        captureLogger.info("[debug] Output device change → name=" + m_connection->defaultOutputDeviceName().value_or("?") +
                    " uid=" + m_connection->defaultOutputDeviceUID().value_or("?"));
    }
    applyAction(action);
}

void AppAudioCapture::applyAction(OutputDeviceChangeCoordinator::Action action) {
    using Kind = OutputDeviceChangeCoordinator::Action::Kind;
    switch (action.kind) {
    case Kind::stopAndRestart:
        stopCapture();
        scheduleRetry(action.delaySeconds);
        break;
    case Kind::retryRestart: scheduleRetry(action.delaySeconds); break;
    case Kind::ignore: break;
    case Kind::reportRestarted:
        captureLogger.info("App audio: tap restarted (rate: " + std::to_string(m_writer.actualSampleRate()) + " Hz)");
        break;
    case Kind::giveUp: captureLogger.error("App audio: retry failed; giving up"); break;
    }
}

void AppAudioCapture::scheduleRetry(double delaySeconds) {
    m_control.postAfter(secondsDuration(delaySeconds), [this] { completeRestart(); });
}

void AppAudioCapture::completeRestart() {
    // Never rebuild after stop(): nothing would tear the new streams down. A lost server has a
    // rebuild path of its own.
    if (m_stopped || m_serverLost) return;
    if (m_connection && !m_connection->isReady()) {
        handleServerLost();
        return;
    }
    if (auto started = startCapture(); started) {
        applyAction(m_coordinator.handle(OutputDeviceChangeCoordinator::Event::restartSucceeded(m_writer.actualSampleRate())));
    } else {
        captureLogger.error("Failed to restart app audio capture: " + started.error().userMessage());
        applyAction(m_coordinator.handle(OutputDeviceChangeCoordinator::Event::restartFailed()));
    }
}

bool AppAudioCapture::rebuildPending() const {
    return m_serverLost || m_coordinator.state != OutputDeviceChangeCoordinator::State::idle;
}

// A device change is retried once and given up; a server that went away is waited for. Giving
// up there would leave the rest of the recording without the other side of the call.
void AppAudioCapture::handleServerLost() {
    if (m_stopped || m_serverLost) return;
    m_serverLost = true;
    m_serverWaitLogged = false;
    m_coordinator.state = OutputDeviceChangeCoordinator::State::idle;  // a pending device-change restart yields
    if (m_built) stopCapture();
    scheduleServerReconnect(serverReconnectFirstDelay);
}

// Only the latest attempt scheduled runs, so an early attempt (a retarget) starts no second chain.
void AppAudioCapture::scheduleServerReconnect(std::chrono::steady_clock::duration delay) {
    const uint64_t attempt = ++m_serverReconnectAttempt;
    m_control.postAfter(delay, [this, attempt] {
        if (attempt == m_serverReconnectAttempt) reconnectAfterServerLoss();
    });
}

void AppAudioCapture::reconnectAfterServerLoss() {
    if (m_stopped || !m_serverLost) return;
    if (auto started = startCapture(); !started) {
        // Not back yet, or back without our processes (a retarget brings the new ones).
        if (!m_serverWaitLogged) captureLogger.error("App audio: waiting for the sound server: " + started.error().userMessage());
        m_serverWaitLogged = true;
        scheduleServerReconnect(serverReconnectInterval);
        return;
    }
    m_serverLost = false;
    captureLogger.info("App audio: tap rebuilt after the sound server came back (rate: " +
                std::to_string(m_writer.actualSampleRate()) + " Hz)");
}

}  // namespace audiotap
