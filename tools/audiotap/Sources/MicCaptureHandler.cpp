#include "MicCaptureHandler.h"

#include "AudioTapLog.h"
#include "MicRestartPolicy.h"
#include "PulseConnection.h"
#include "SafeTapInstall.h"
#include "SampleRateQuery.h"

#include <algorithm>
#include <chrono>

namespace audiotap {

namespace {

constexpr Logger micLogger{"MicCapture"};
constexpr Logger timelineLogger{"MicCaptureTimeline"};
constexpr uint32_t tapBufferFrames = 4096;
// 80 ms at 16 kHz: the spread of host times estimated from the stream's timing information.
// The sound server's smoothed estimate wanders by up to about 45 ms in the first seconds of a
// stream on an idle machine, more on a busy one; a smaller bound puts silence into speech.
constexpr int64_t timestampJitterFrames = 1280;

std::chrono::steady_clock::duration durationFromSeconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

MicCaptureHandler::MicCaptureHandler(std::filesystem::path outputURL, bool debugLogging, LiveSink liveSink,
                                     std::optional<DebugTapFault> debugFault)
    : m_outputURL(std::move(outputURL)),
      m_debugLogging(debugLogging),
      m_liveSink(std::move(liveSink)),
      m_debugFault(debugFault) {}

MicCaptureHandler::~MicCaptureHandler() {
    stop();  // a second stop does nothing
    m_control.close();
}

std::optional<std::string> MicCaptureHandler::selectedDeviceUID() {
    return m_control.sync([this] { return m_selectedDeviceUID; });
}

int MicCaptureHandler::restartRetryCount() {
    return m_control.sync([this] { return m_restartRetryCount; });
}

CaptureWriteReport MicCaptureHandler::writeReport() const {
    std::lock_guard lock(m_reportLock);
    return m_report;
}

void MicCaptureHandler::notePathLost() {
    std::lock_guard lock(m_reportLock);
    m_report.pathLost = true;
}

// --- Owner operations -----------------------------------------------------------------------------

std::expected<void, AudioTapError> MicCaptureHandler::start(std::optional<std::string> deviceUID) {
    return m_control.sync([this, &deviceUID]() -> std::expected<void, AudioTapError> {
        m_selectedDeviceUID = deviceUID;
        if (auto started = startEngine(deviceUID); !started) return started;
        installDeviceChangeListener();
        installConfigChangeObserver();
        return {};
    });
}

void MicCaptureHandler::stop() {
    m_control.sync([this] {
        if (m_stopped) return;
        m_stopped = true;
        m_isRecording = false;
        m_deviceListenerInstalled = false;
        m_configObserverInstalled = false;
        // Destroying the stream removes the tap: no callback runs once this returns.
        m_stream.reset();
        m_tapInstalled = false;
        finishFile();
        m_connection.reset();
        m_subscribed = false;
        micLogger.info("Mic recording stopped");
    });
    m_control.cancelDelayed();
}

void MicCaptureHandler::finishFile() {
    if (!m_outputFile) return;
    // The converter still holds a few milliseconds of the last buffers.
    const std::vector<float> tail = m_resampler.drain();
    if (!tail.empty() && !hasTerminalFailure()) (void)writeSamples(tail, hostTicksNow(), "write");
    if (auto closed = m_outputFile->close(); !closed)
        micLogger.error("Mic: could not finish the WAV file: " + closed.error().userMessage());
    m_outputFile.reset();
}

// --- Engine (control queue) -------------------------------------------------------------------------

std::expected<void, AudioTapError> MicCaptureHandler::ensureConnection() {
    if (m_connection && m_connection->isReady()) return {};
    m_stream.reset();
    m_connection.reset();
    m_subscribed = false;
    auto connected = PulseConnection::connect("Tallyhollow microphone");
    if (!connected) return std::unexpected(connected.error());
    m_connection = std::move(*connected);
    auto subscribed = m_connection->subscribe([this](const PulseEvent& event) {
        m_control.post([this, event] { onServerEvent(event); });
    });
    m_subscribed = subscribed.has_value();
    if (!subscribed)
        micLogger.error("Failed to install device change listener (status: " + std::to_string(subscribed.error().code) + ")");
    if (auto server = m_connection->serverInfo()) m_lastDefaultSource = server->defaultSourceName;
    return {};
}

bool MicCaptureHandler::isDeviceAvailable(const std::string& deviceUID) {
    if (!m_connection) return false;
    auto sources = m_connection->sources();
    if (!sources) return false;
    for (const auto& source : *sources)
        if (source.name == deviceUID) return true;
    return false;
}

std::expected<void, AudioTapError> MicCaptureHandler::startEngine(const std::optional<std::string>& deviceUID) {
    m_tapInstalled = false;
    if (auto connected = ensureConnection(); !connected) return connected;

    auto sources = m_connection->sources();
    if (!sources) return std::unexpected(sources.error());
    const bool anyMicrophone =
        std::any_of(sources->begin(), sources->end(), [](const PulseSourceInfo& source) { return !source.isMonitor; });
    if (!anyMicrophone) return std::unexpected(AudioTapError::noInputDevice());

    const PulseSourceInfo* chosen = nullptr;
    if (deviceUID && !deviceUID->empty()) {
        for (const auto& source : *sources)
            if (source.name == *deviceUID) chosen = &source;
        if (chosen)
            micLogger.info("Mic device set: " + std::string(privateValue) + " (ID " + std::to_string(chosen->index) + ")");
        else
            micLogger.error("Unknown mic device UID '" + std::string(privateValue) + "', using default");
    }
    auto server = m_connection->serverInfo();
    if (server) m_lastDefaultSource = server->defaultSourceName;
    if (!chosen) {
        if (!server) return std::unexpected(server.error());
        for (const auto& source : *sources)
            if (source.name == server->defaultSourceName) chosen = &source;
        // A default that is a sink's monitor is other applications' output, not a microphone.
        if (!chosen || chosen->isMonitor) return std::unexpected(AudioTapError::noInputDevice());
    }

    const HardwareFormat hardware{static_cast<double>(chosen->sampleRate), chosen->channels};
    micLogger.info("Mic hardware format: " + fixedText(hardware.sampleRate, 6) + " Hz, " +
                std::to_string(hardware.channelCount) + "ch");
    if (!TapFormatResolver::tapFormat(hardware))
        return std::unexpected(AudioTapError::invalidHardwareFormat(hardware.sampleRate, hardware.channelCount));
    if (m_debugLogging) {
        micLogger.info("[debug] Mic input device: name=" + (chosen->description.empty() ? std::string("?") : chosen->description) +
                    " uid=" + chosen->name + " hwRate=" + fixedText(hardware.sampleRate, 6) +
                    " hwChannels=" + std::to_string(hardware.channelCount));
    }
    micLogger.info("Mic tap format: " + fixedText(hardware.sampleRate, 6) + " Hz, " + std::to_string(hardware.channelCount) + "ch");

    if (!m_outputFile) {
        m_fileSampleRate = 16000;
        auto created = WavWriter::create(m_outputURL, 16000);
        if (!created) return std::unexpected(created.error());
        m_outputFile.emplace(std::move(*created));
        m_resampler = AlignedResampler("Mic", timestampJitterFrames);
    }

    m_hardwareRate = static_cast<int64_t>(hardware.sampleRate);
    m_hardwareChannels = static_cast<int>(hardware.channelCount);
    if (StreamingMonoResampler::converts(m_hardwareRate) || m_hardwareChannels > 1) {
        micLogger.info("Mic: converting " + std::to_string(m_hardwareRate) + "Hz/" + std::to_string(m_hardwareChannels) +
                    "ch → " + std::to_string(static_cast<int64_t>(m_fileSampleRate)) + "Hz/1ch");
    }

    uint32_t tapRate = chosen->sampleRate;
    uint8_t tapChannels = chosen->channels;
    if (m_injectBadTapFormatOnce) {
        m_injectBadTapFormatOnce = false;
        micLogger.error("[debug-fault] installing invalid (0 Hz) tap format");
        tapRate = 0;
        tapChannels = 1;
    }
    const uint64_t generation = ++m_streamGeneration;
    RecordStreamCallbacks callbacks{
        .onData = [this](std::span<const float> samples, uint64_t hostTicks) { tapCallback(samples, hostTicks); },
        .onFailed =
            [this, generation](int) {
                m_control.post([this, generation] {
                    if (generation == m_streamGeneration) handleEngineConfigChange();
                });
            },
    };
    RecordStreamRequest request;
    request.name = "Tallyhollow microphone";
    request.sourceName = chosen->name;
    request.sampleRate = tapRate;
    request.channels = tapChannels;
    request.fragmentFrames = tapBufferFrames;
    auto installed = safeInstallTap(*m_connection, request, std::move(callbacks));
    if (!installed) {
        micLogger.error("Mic: installTap failed (" + installed.error().detail + ") — restart will retry");
        return std::unexpected(installed.error());
    }
    m_stream = std::move(*installed);
    m_tapInstalled = true;
    m_isRecording = true;
    m_restartRetryCount = 0;
    micLogger.info("Mic recording started: " + m_outputURL.filename().string());
    armDebugFaultIfNeeded();
    return {};
}

void MicCaptureHandler::installDeviceChangeListener() {
    if (m_deviceListenerInstalled) return;
    if (!m_subscribed) return;  // the failure was logged when subscribing
    m_deviceListenerInstalled = true;
    micLogger.info("Mic: listening for default input device changes");
}

void MicCaptureHandler::installConfigChangeObserver() {
    if (m_configObserverInstalled) return;
    m_configObserverInstalled = true;
    micLogger.info("Mic: listening for engine configuration changes");
}

void MicCaptureHandler::onServerEvent(const PulseEvent& event) {
    if (event.facility != PulseEventFacility::server || !m_deviceListenerInstalled || !m_connection) return;
    auto server = m_connection->serverInfo();
    if (!server || server->defaultSourceName == m_lastDefaultSource) return;
    m_lastDefaultSource = server->defaultSourceName;
    handleDefaultInputDeviceChanged();
}

void MicCaptureHandler::handleEngineConfigChange() {
    if (!m_configObserverInstalled) return;
    micLogger.info("Mic: engine configuration changed (format/route change)");
    handleDeviceChange();
}

void MicCaptureHandler::handleDefaultInputDeviceChanged() {
    micLogger.info("Mic: default input device changed");
    handleDeviceChange();
}

void MicCaptureHandler::handleDeviceChange() {
    const bool available = m_selectedDeviceUID && isDeviceAvailable(*m_selectedDeviceUID);
    if (m_isRestarting || !m_isRecording || m_retryScheduled) return;
    const MicRestartAction action =
        MicRestartPolicy::decideRestart(m_isRecording, m_isRestarting, m_selectedDeviceUID, available);
    if (action.kind == MicRestartAction::Kind::restart) executeRestart(action.deviceUID);
}

void MicCaptureHandler::executeRestart(std::optional<std::string> deviceUID) {
    m_isRestarting = true;
    if (!deviceUID && m_selectedDeviceUID)
        micLogger.error("Mic: selected device '" + std::string(privateValue) +
                     "' no longer available, falling back to system default");
    m_stream.reset();
    m_tapInstalled = false;
    m_configObserverInstalled = false;
    ++m_streamGeneration;
    if (auto started = startEngine(deviceUID); !started) {
        micLogger.error("Failed to restart mic after device change: " + started.error().userMessage() + " — scheduling retry");
        scheduleRestartRetry(deviceUID);
    } else {
        if (m_hardwareRate <= 0)
            micLogger.error("Mic: hardware format rate is " + fixedText(static_cast<double>(m_hardwareRate), 6) +
                         " after restart — may produce incorrect audio");
        installConfigChangeObserver();
        micLogger.info("Mic: engine restarted on " + std::string(deviceUID ? "selected" : "default") + " device (" +
                    std::to_string(m_hardwareRate) + " Hz)");
    }
    m_isRestarting = false;
}

void MicCaptureHandler::scheduleRestartRetry(std::optional<std::string> deviceUID) {
    if (!m_isRecording) return;
    const MicRestartRetryAction decision = MicRestartRetryPolicy::decide(m_restartRetryCount);
    if (decision.kind == MicRestartRetryAction::Kind::giveUp) {
        m_isRecording = false;
        micLogger.error("Mic: giving up restart after " + std::to_string(MicRestartRetryPolicy::maxAttempts) +
                     " failed attempts");
        return;
    }
    const int attempt = ++m_restartRetryCount;
    m_retryScheduled = true;
    m_control.postAfter(durationFromSeconds(decision.afterSeconds), [this, attempt, deviceUID] {
        m_retryScheduled = false;
        if (!m_isRecording) return;
        micLogger.info("Mic: restart retry " + std::to_string(attempt) + "/" + std::to_string(MicRestartRetryPolicy::maxAttempts));
        executeRestart(deviceUID);
    });
}

void MicCaptureHandler::armDebugFaultIfNeeded() {
    if (!m_debugFault || m_debugFaultArmed) return;
    m_debugFaultArmed = true;
    m_control.postAfter(durationFromSeconds(m_debugFault->triggerRestartAfter), [this] {
        if (!m_isRecording) return;
        micLogger.error("[debug-fault] firing simulated mic device-change mid-recording");
        m_injectBadTapFormatOnce = true;
        handleDeviceChange();
    });
}

// --- The input tap (loop thread) -------------------------------------------------------------

bool MicCaptureHandler::hasTerminalFailure() const {
    std::lock_guard lock(m_reportLock);
    return m_report.terminalFailure();
}

void MicCaptureHandler::recordWrite(int64_t frames, uint64_t hostTicks) {
    const int64_t bytes = frames * 2;
    if (bytes < 1) return;
    std::lock_guard lock(m_reportLock);
    m_report.recordSuccess(static_cast<uint64_t>(bytes), hostTicksToSeconds(hostTicks));
}

void MicCaptureHandler::recordWriteFailure(const AudioTapError& error, const char* operation) {
    std::lock_guard lock(m_reportLock);
    if (m_report.terminalFailure()) return;
    // The microphone records no failure time.
    m_report.fail(operation, clampToInt32(error.code));
}

bool MicCaptureHandler::writeSamples(std::span<const float> samples, uint64_t hostTicks, const char* operation) {
    const int64_t before = m_outputFile->framesWritten();
    auto written = m_outputFile->write(samples);
    // A failed write may still have put part of the buffer in the file: count what is there.
    recordWrite(m_outputFile->framesWritten() - before, hostTicks);
    if (!written) {
        recordWriteFailure(written.error(), operation);
        return false;
    }
    return true;
}

void MicCaptureHandler::tapCallback(std::span<const float> samples, uint64_t hostTicks) {
    if (!m_isRecording.load()) return;
    uint64_t none = 0;
    m_firstFrameTime.compare_exchange_strong(none, hostTicks);

    if (!samples.empty()) {
        m_debugRMS.add(sumOfSquares(samples), static_cast<int64_t>(samples.size()));
        m_levelPublisher.publish(m_debugRMS.lastLevelDBFS);
        if (const auto report = m_debugRMS.tick(5.0); report && m_debugLogging)
            micLogger.info("[debug] Mic RMS (5s): " + fixedText(report->first, 1) + " dBFS, samples=" + std::to_string(report->second));
    }
    if (!m_outputFile || hasTerminalFailure()) return;

    bool silenceFailed = false;
    const auto pushed = m_resampler.push(samples, m_hardwareRate, m_hardwareChannels, hostTicksToSeconds(hostTicks),
                                         [&](std::span<const float> silence) {
                                             if (silenceFailed) return;
                                             const int64_t before = m_outputFile->framesWritten();
                                             auto written = m_outputFile->write(silence);
                                             recordWrite(m_outputFile->framesWritten() - before, hostTicks);
                                             if (!written) {
                                                 silenceFailed = true;
                                                 timelineLogger.error("Mic timeline gap-fill write error: " +
                                                                      written.error().userMessage());
                                                 recordWriteFailure(written.error(), "gap_fill");
                                             }
                                         });
    if (pushed.silenceFrames > 0 && !silenceFailed)
        timelineLogger.info("Mic: filled " + std::to_string(pushed.silenceFrames) + " silent frames for a device-restart gap");
    if (hasTerminalFailure() || pushed.audio.empty()) return;

    const int64_t before = m_outputFile->framesWritten();
    auto written = m_outputFile->write(pushed.audio);
    recordWrite(m_outputFile->framesWritten() - before, hostTicks);
    if (!written) {
        micLogger.error("Mic write error: " + written.error().userMessage());
        recordWriteFailure(written.error(), "write");
        return;
    }
    if (m_liveSink) m_liveSink(LiveAudioBuffer{pushed.audio, 1, 16000, hostTicksNow()});
}

}  // namespace audiotap
