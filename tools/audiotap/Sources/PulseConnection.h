#pragma once

#include "AudioTapError.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace audiotap {

struct PulseServerInfo {
    std::string defaultSinkName;
    std::string defaultSourceName;
};

struct PulseSinkInfo {
    uint32_t index = 0;
    std::string name;
    std::string description;
    std::string monitorSourceName;
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    uint32_t transportCode = 0;  // four-character transport code, 0 when unknown
};

struct PulseSourceInfo {
    uint32_t index = 0;
    std::string name;
    std::string description;
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    bool isMonitor = false;  // the monitor of a sink: other applications' output, never a microphone
};

struct PulseSinkInputInfo {
    uint32_t index = 0;
    uint32_t sinkIndex = 0;
    std::optional<int32_t> processID;
    bool corked = false;
    std::string applicationName;
    std::optional<uint32_t> clientIndex;  // none for a stream a server module made
};

// What a client or stream says about the program behind it.
struct PulseApplicationProperties {
    std::optional<int32_t> processID;
    std::string name;            // application.name
    std::string identifier;      // application.id
    std::string processBinary;   // application.process.binary
    friend bool operator==(const PulseApplicationProperties&, const PulseApplicationProperties&) = default;
};

struct PulseClientInfo {
    uint32_t index = 0;
    PulseApplicationProperties application;
};

struct PulseSourceOutputInfo {
    uint32_t index = 0;
    uint32_t sourceIndex = 0;
    std::optional<uint32_t> clientIndex;
    bool corked = false;
    bool peakDetect = false;  // a level meter's stream (resampled to peaks), not a recording
    PulseApplicationProperties application;
};

enum class PulseEventFacility { sink, sinkInput, source, server, sourceOutput, client, other };
enum class PulseEventType { added, changed, removed };
std::string_view toString(PulseEventFacility facility) noexcept;
std::string_view toString(PulseEventType type) noexcept;
std::ostream& operator<<(std::ostream& os, PulseEventFacility facility);
std::ostream& operator<<(std::ostream& os, PulseEventType type);

struct PulseEvent {
    PulseEventFacility facility = PulseEventFacility::other;
    PulseEventType type = PulseEventType::changed;
    uint32_t index = 0;
};

struct RecordStreamRequest {
    std::string name;                          // shown by mixers as the stream's name
    std::string sourceName;                    // the source, or a sink's monitor
    std::optional<uint32_t> monitorSinkInput;  // record only this sink input's audio
    uint32_t sampleRate = 0;                   // 32-bit float samples, interleaved
    uint8_t channels = 0;
    uint32_t fragmentFrames = 0;               // preferred size of one delivered buffer
    // A level-meter stream (25 peaks a second) that asks the source for 40 ms latency. On a
    // sink's monitor it keeps the sink rendering in small blocks, so a stream that starts there
    // later is not rendered seconds ahead, before anyone could monitor it. Its data is dropped.
    bool latencyKeeper = false;
};

// Called on the connection's loop thread with the loop lock held: they must not block, and must
// not call back into the connection.
struct RecordStreamCallbacks {
    // `hostTicks`: host time of the first frame, from the stream's timing information minus its
    // latency (for a monitor the latency can be negative: the audio is not played yet).
    std::function<void(std::span<const float> samples, uint64_t hostTicks)> onData;
    // The server ended the stream: killed ("entity killed": its sink input moved or ended), the
    // source went away, or the connection broke. Called at most once.
    std::function<void(int serverError)> onFailed;
};

// The server's "entity killed": a monitor stream whose sink input moved or ended.
bool isKilledError(int serverError) noexcept;
// A refusal to let this client record.
bool isAccessDeniedError(int serverError) noexcept;
// The entity asked for does not exist (any more).
bool isNoEntityError(int serverError) noexcept;
std::string serverErrorText(int serverError);
// The error a call on a broken or never established connection reports.
int connectionTerminatedError() noexcept;

class PulseConnection;

// One record stream. Destroying it disconnects and then unrefs it under the loop lock; after
// the destructor returns, no callback of it runs. Never destroy one on the loop thread.
class RecordStream {
public:
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    uint32_t sampleRate() const noexcept { return m_sampleRate; }
    uint8_t channels() const noexcept { return m_channels; }

private:
    friend class PulseConnection;
    RecordStream(pa_threaded_mainloop* loop, pa_stream* stream, RecordStreamCallbacks callbacks) noexcept;
    static void stateCallback(pa_stream* stream, void* userdata);
    static void readCallback(pa_stream* stream, std::size_t bytes, void* userdata);
    static void timingCallback(pa_stream* stream, int success, void* userdata);
    void deliver();
    uint64_t firstFrameHostTicks() const;

    pa_threaded_mainloop* m_loop;
    pa_stream* m_stream;
    RecordStreamCallbacks m_callbacks;
    uint32_t m_sampleRate = 0;
    uint8_t m_channels = 0;
    bool m_ready = false;
    bool m_failureReported = false;
    bool m_awaitingTiming = false;
    pa_operation* m_timingRequest = nullptr;  // held until answered, so the destructor can cancel it
    uint64_t m_lastDataTicks = 0;
};

// A client connection to the sound server (PulseAudio, or PipeWire's pulse server) on its own
// threaded main loop. Every PulseAudio object is created and released under the loop's lock.
// The synchronous calls wait at most `timeout` and must not be made on the loop thread.
class PulseConnection {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    static std::expected<std::unique_ptr<PulseConnection>, AudioTapError> connect(
        std::string_view clientName, std::chrono::milliseconds timeout = defaultTimeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    bool isReady() const;

    std::expected<PulseServerInfo, AudioTapError> serverInfo();
    std::expected<PulseSinkInfo, AudioTapError> sinkInfo(const std::string& name);
    std::expected<PulseSinkInfo, AudioTapError> sinkInfo(uint32_t index);
    std::expected<std::vector<PulseSinkInfo>, AudioTapError> sinks();
    std::expected<std::vector<PulseSourceInfo>, AudioTapError> sources();
    std::expected<std::vector<PulseSinkInputInfo>, AudioTapError> sinkInputs();
    // None when the sink input no longer exists.
    std::expected<std::optional<PulseSinkInputInfo>, AudioTapError> sinkInput(uint32_t index);
    std::expected<std::vector<PulseClientInfo>, AudioTapError> clients();
    std::expected<std::vector<PulseSourceOutputInfo>, AudioTapError> sourceOutputs();

    // Sink, sink-input, source and server events, delivered on the loop thread (see RecordStreamCallbacks).
    std::expected<void, AudioTapError> subscribe(std::function<void(const PulseEvent&)> onEvent);
    // Client, sink-input and source-output events: which processes play or record. Replaces the
    // callback of `subscribe`; one connection serves one of the two.
    std::expected<void, AudioTapError> subscribeProcesses(std::function<void(const PulseEvent&)> onEvent);
    // Called once on the loop thread when an established connection breaks.
    void setDisconnectHandler(std::function<void(int serverError)> onDisconnected);

    std::expected<std::unique_ptr<RecordStream>, AudioTapError> openRecordStream(const RecordStreamRequest& request,
                                                                                 RecordStreamCallbacks callbacks);

    // The default devices, or none when the server names none or the query fails.
    std::optional<std::string> defaultOutputDeviceUID();
    std::optional<std::string> defaultOutputDeviceName();
    std::optional<std::string> defaultOutputDeviceTransportType();
    std::optional<double> defaultOutputDeviceSampleRate();
    std::optional<std::string> defaultInputDeviceUID();
    std::optional<std::string> defaultInputDeviceName();

private:
    PulseConnection() = default;
    class LoopLock;
    template <class Predicate>
    bool waitLocked(Predicate done);
    template <class Result, class Start>
    std::expected<Result, AudioTapError> query(Start start);
    AudioTapError lastError(std::string_view what) const;

    std::expected<void, AudioTapError> subscribeMask(std::function<void(const PulseEvent&)> onEvent, unsigned mask);
    void contextStateChanged();
    void deliverEvent(const PulseEvent& event);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::chrono::milliseconds m_timeout = defaultTimeout;
    bool m_wasReady = false;
    std::function<void(const PulseEvent&)> m_onEvent;
    std::function<void(int)> m_onDisconnected;
};

}  // namespace audiotap
