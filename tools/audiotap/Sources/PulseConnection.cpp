#include "PulseConnection.h"

#include "AudioUtilities.h"
#include "HostClock.h"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <cstring>
#include <ostream>

namespace audiotap {

namespace {

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

std::optional<int32_t> pidProperty(const pa_proplist* properties, const char* key) {
    const char* text = properties ? pa_proplist_gets(properties, key) : nullptr;
    if (!text) return std::nullopt;
    int32_t value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc{} || result.ptr != end || value <= 0) return std::nullopt;
    return value;
}

// The pid the server vouches for (PipeWire records the peer's credentials) before the one the
// client claims; a sandboxed client reports a pid of its own namespace.
std::optional<int32_t> processIDOf(const pa_proplist* properties) {
    if (auto vouched = pidProperty(properties, "pipewire.sec.pid")) return vouched;
    return pidProperty(properties, PA_PROP_APPLICATION_PROCESS_ID);
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

uint32_t transportCodeOf(const pa_sink_info& info) {
    const std::string driver = textOf(info.driver);
    const std::string bus = textOf(info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS) : nullptr);
    const std::string port = info.active_port && info.active_port->name ? info.active_port->name : "";
    if (contains(driver, "null-sink")) return fourCharCode("virt");
    if (contains(driver, "combine")) return fourCharCode("grup");
    if (contains(driver, "raop")) return fourCharCode("airp");
    if (bus == "bluetooth" || contains(driver, "bluez")) return fourCharCode("blue");
    if (bus == "usb") return fourCharCode("usb ");
    if (contains(port, "hdmi") || contains(textOf(info.name), "hdmi")) return fourCharCode("hdmi");
    if (bus == "pci" || bus == "platform" || bus == "isa") return fourCharCode("bltn");
    return 0;
}

void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

}  // namespace

bool isKilledError(int serverError) noexcept { return serverError == PA_ERR_KILLED; }
bool isAccessDeniedError(int serverError) noexcept { return serverError == PA_ERR_ACCESS; }
bool isNoEntityError(int serverError) noexcept { return serverError == PA_ERR_NOENTITY; }
std::string serverErrorText(int serverError) { return textOf(pa_strerror(serverError)); }
int connectionTerminatedError() noexcept { return PA_ERR_CONNECTIONTERMINATED; }

std::string_view toString(PulseEventFacility facility) noexcept {
    switch (facility) {
    case PulseEventFacility::sink: return "sink";
    case PulseEventFacility::sinkInput: return "sinkInput";
    case PulseEventFacility::source: return "source";
    case PulseEventFacility::server: return "server";
    case PulseEventFacility::sourceOutput: return "sourceOutput";
    case PulseEventFacility::client: return "client";
    case PulseEventFacility::other: return "other";
    }
    return "other";
}

std::string_view toString(PulseEventType type) noexcept {
    switch (type) {
    case PulseEventType::added: return "added";
    case PulseEventType::changed: return "changed";
    case PulseEventType::removed: return "removed";
    }
    return "changed";
}

std::ostream& operator<<(std::ostream& os, PulseEventFacility facility) { return os << toString(facility); }
std::ostream& operator<<(std::ostream& os, PulseEventType type) { return os << toString(type); }

// Holds the loop lock unless the calling thread is the loop thread, which holds it already.
class PulseConnection::LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop), m_locked(!pa_threaded_mainloop_in_thread(loop)) {
        if (m_locked) pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() {
        if (m_locked) pa_threaded_mainloop_unlock(m_loop);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
    bool m_locked;
};

// --- RecordStream -------------------------------------------------------------------------

RecordStream::RecordStream(pa_threaded_mainloop* loop, pa_stream* stream, RecordStreamCallbacks callbacks) noexcept
    : m_loop(loop), m_stream(stream), m_callbacks(std::move(callbacks)) {}

RecordStream::~RecordStream() {
    const bool locked = !pa_threaded_mainloop_in_thread(m_loop);
    if (locked) pa_threaded_mainloop_lock(m_loop);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    // A timing request still on its way would answer into this object once it is gone: the
    // server replies to it before it confirms the disconnect.
    if (m_timingRequest) {
        pa_operation_cancel(m_timingRequest);
        pa_operation_unref(m_timingRequest);
    }
    const pa_stream_state_t state = pa_stream_get_state(m_stream);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    if (locked) pa_threaded_mainloop_unlock(m_loop);
}

void RecordStream::stateCallback(pa_stream* stream, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: self->m_ready = true; break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        if (self->m_ready && !self->m_failureReported) {
            self->m_failureReported = true;
            const int error = pa_context_errno(pa_stream_get_context(stream));
            if (self->m_callbacks.onFailed) self->m_callbacks.onFailed(error == 0 ? PA_ERR_KILLED : error);
        }
        break;
    case PA_STREAM_UNCONNECTED:
    case PA_STREAM_CREATING: break;
    }
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

uint64_t RecordStream::firstFrameHostTicks() const {
    const uint64_t now = hostTicksNow();
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) == 0) {
        const uint64_t nanos = latency * 1000;
        if (negative) return now + nanos;
        return now > nanos ? now - nanos : 0;
    }
    // No timing information yet: the unread data is at least as old as its own length.
    const pa_sample_spec* spec = pa_stream_get_sample_spec(m_stream);
    const std::size_t readable = pa_stream_readable_size(m_stream);
    const uint64_t nanos = spec && readable != static_cast<std::size_t>(-1) ? pa_bytes_to_usec(readable, spec) * 1000 : 0;
    return now > nanos ? now - nanos : 0;
}

void RecordStream::readCallback(pa_stream*, std::size_t, void* userdata) { static_cast<RecordStream*>(userdata)->deliver(); }

void RecordStream::timingCallback(pa_stream*, int, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    if (self->m_timingRequest) {
        pa_operation_unref(self->m_timingRequest);
        self->m_timingRequest = nullptr;
    }
    self->m_awaitingTiming = false;
    self->deliver();
}

void RecordStream::deliver() {
    if (!m_callbacks.onData) {
        // A latency keeper: its data only has to be consumed.
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_peek(m_stream, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(m_stream);
        return;
    }
    if (m_awaitingTiming) return;
    // Timing information is refreshed only every second or so once a stream runs steadily, and
    // the first data of a stream (or the first after a pause) often comes as a burst the sink
    // rendered ahead. Stamped with stale timing, a burst would look like audio with gaps; so
    // such data waits for fresh timing information, which takes one round trip.
    const uint64_t now = hostTicksNow();
    if (m_lastDataTicks == 0 || now - m_lastDataTicks > secondsToMachTicks(1.0)) {
        if (pa_operation* operation = pa_stream_update_timing_info(m_stream, &RecordStream::timingCallback, this)) {
            m_timingRequest = operation;
            m_awaitingTiming = true;
            m_lastDataTicks = now;
            return;
        }
    }
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0) return;
        // Timing is read before the drop, while the read index still points at this chunk.
        const uint64_t hostTicks = firstFrameHostTicks();
        if (data) {
            // A hole (data == nullptr) is skipped: the writer's timeline fills it by host time.
            m_callbacks.onData(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)), hostTicks);
        }
        pa_stream_drop(m_stream);
        m_lastDataTicks = hostTicksNow();
    }
}

// --- PulseConnection ------------------------------------------------------------------------

std::expected<std::unique_ptr<PulseConnection>, AudioTapError> PulseConnection::connect(std::string_view clientName,
                                                                                        std::chrono::milliseconds timeout) {
    std::unique_ptr<PulseConnection> connection(new PulseConnection());
    connection->m_timeout = timeout;
    connection->m_loop = pa_threaded_mainloop_new();
    if (!connection->m_loop) return std::unexpected(AudioTapError::soundServer(PA_ERR_INTERNAL, "no main loop"));

    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tallyhollow");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.tallyhollow.Tallyhollow");
    const std::string name(clientName);
    connection->m_context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->m_loop), name.c_str(), properties);
    pa_proplist_free(properties);
    if (!connection->m_context) return std::unexpected(AudioTapError::soundServer(PA_ERR_INTERNAL, "no context"));

    pa_context_set_state_callback(
        connection->m_context,
        [](pa_context*, void* userdata) { static_cast<PulseConnection*>(userdata)->contextStateChanged(); },
        connection.get());
    if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(connection->lastError("connect"));
    if (pa_threaded_mainloop_start(connection->m_loop) < 0)
        return std::unexpected(AudioTapError::soundServer(PA_ERR_INTERNAL, "main loop did not start"));

    LoopLock lock(connection->m_loop);
    pa_context* context = connection->m_context;
    const bool settled = connection->waitLocked([context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(AudioTapError::soundServer(PA_ERR_TIMEOUT, "timed out"));
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return std::unexpected(connection->lastError("connect"));
    connection->m_wasReady = true;
    return connection;
}

PulseConnection::~PulseConnection() {
    if (!m_loop) return;
    if (m_context) {
        LoopLock lock(m_loop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseConnection::contextStateChanged() {
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (m_wasReady && !PA_CONTEXT_IS_GOOD(state)) {
        m_wasReady = false;
        if (m_onDisconnected) m_onDisconnected(pa_context_errno(m_context));
    }
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseConnection::deliverEvent(const PulseEvent& event) {
    if (m_onEvent) m_onEvent(event);
}

bool PulseConnection::isReady() const {
    LoopLock lock(m_loop);
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

AudioTapError PulseConnection::lastError(std::string_view what) const {
    const int error = m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL;
    return AudioTapError::soundServer(error, std::string(what) + ": " + textOf(pa_strerror(error)));
}

// Waits, with the lock held, until `done()` or the timeout; a timer on the loop wakes us then.
template <class Predicate>
bool PulseConnection::waitLocked(Predicate done) {
    const pa_usec_t deadline = pa_rtclock_now() + static_cast<pa_usec_t>(m_timeout.count()) * 1000;
    pa_time_event* timer = pa_context_rttime_new(
        m_context, deadline, [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) { signalLoop(loop); },
        m_loop);
    bool finished = true;
    while (!done()) {
        if (pa_rtclock_now() >= deadline) {
            finished = false;
            break;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    if (timer) pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
    return finished;
}

// Runs one introspection operation to its end. `start(state)` issues it; its callbacks fill
// `state.result`, set `state.done` and signal the loop.
template <class Result, class Start>
std::expected<Result, AudioTapError> PulseConnection::query(Start start) {
    struct State {
        pa_threaded_mainloop* loop = nullptr;
        Result result{};
        bool done = false;
        bool failed = false;
    } state;
    state.loop = m_loop;
    LoopLock lock(m_loop);
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return std::unexpected(AudioTapError::soundServer(PA_ERR_CONNECTIONTERMINATED, "not connected"));
    pa_operation* operation = start(state);
    if (!operation) return std::unexpected(lastError("query"));
    pa_context* context = m_context;
    const bool finished =
        waitLocked([&] { return state.done || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); });
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!finished) return std::unexpected(AudioTapError::soundServer(PA_ERR_TIMEOUT, "timed out"));
    if (!state.done || state.failed) return std::unexpected(lastError("query"));
    return std::move(state.result);
}

std::expected<PulseServerInfo, AudioTapError> PulseConnection::serverInfo() {
    return query<PulseServerInfo>([this](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* userdata) {
                auto* s = static_cast<State*>(userdata);
                if (info) {
                    s->result.defaultSinkName = textOf(info->default_sink_name);
                    s->result.defaultSourceName = textOf(info->default_source_name);
                } else {
                    s->failed = true;
                }
                s->done = true;
                signalLoop(s->loop);
            },
            &state);
    });
}

namespace {

PulseSinkInfo sinkInfoOf(const pa_sink_info& info) {
    return {.index = info.index,
            .name = textOf(info.name),
            .description = textOf(info.description),
            .monitorSourceName = textOf(info.monitor_source_name),
            .sampleRate = info.sample_spec.rate,
            .channels = info.sample_spec.channels,
            .transportCode = transportCodeOf(info)};
}

template <class State>
void collectSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* s = static_cast<State*>(userdata);
    if (eol < 0) s->failed = true;
    if (info && eol == 0) s->result = sinkInfoOf(*info);
    if (eol != 0) {
        s->done = true;
        signalLoop(s->loop);
    }
}

}  // namespace

std::expected<PulseSinkInfo, AudioTapError> PulseConnection::sinkInfo(const std::string& name) {
    return query<PulseSinkInfo>([this, &name](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_sink_info_by_name(m_context, name.c_str(), &collectSinkInfo<State>, &state);
    });
}

std::expected<PulseSinkInfo, AudioTapError> PulseConnection::sinkInfo(uint32_t index) {
    return query<PulseSinkInfo>([this, index](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_sink_info_by_index(m_context, index, &collectSinkInfo<State>, &state);
    });
}

std::expected<std::vector<PulseSinkInfo>, AudioTapError> PulseConnection::sinks() {
    return query<std::vector<PulseSinkInfo>>([this](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_sink_info_list(
            m_context,
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto* s = static_cast<State*>(userdata);
                if (eol < 0) s->failed = true;
                if (info && eol == 0) s->result.push_back(sinkInfoOf(*info));
                if (eol != 0) {
                    s->done = true;
                    signalLoop(s->loop);
                }
            },
            &state);
    });
}

std::expected<std::vector<PulseSourceInfo>, AudioTapError> PulseConnection::sources() {
    return query<std::vector<PulseSourceInfo>>([this](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_source_info_list(
            m_context,
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                auto* s = static_cast<State*>(userdata);
                if (eol < 0) s->failed = true;
                if (info && eol == 0) {
                    s->result.push_back({.index = info->index,
                                         .name = textOf(info->name),
                                         .description = textOf(info->description),
                                         .sampleRate = info->sample_spec.rate,
                                         .channels = info->sample_spec.channels,
                                         .isMonitor = info->monitor_of_sink != PA_INVALID_INDEX});
                }
                if (eol != 0) {
                    s->done = true;
                    signalLoop(s->loop);
                }
            },
            &state);
    });
}

namespace {

PulseSinkInputInfo sinkInputInfoOf(const pa_sink_input_info& info) {
    return {.index = info.index,
            .sinkIndex = info.sink,
            .processID = processIDOf(info.proplist),
            .corked = info.corked != 0,
            .applicationName =
                textOf(info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME) : nullptr),
            .clientIndex = info.client == PA_INVALID_INDEX ? std::nullopt : std::optional<uint32_t>(info.client)};
}

PulseApplicationProperties applicationOf(const pa_proplist* properties) {
    const auto text = [properties](const char* key) {
        return textOf(properties ? pa_proplist_gets(properties, key) : nullptr);
    };
    return {.processID = processIDOf(properties),
            .name = text(PA_PROP_APPLICATION_NAME),
            .identifier = text(PA_PROP_APPLICATION_ID),
            .processBinary = text(PA_PROP_APPLICATION_PROCESS_BINARY)};
}

}  // namespace

std::expected<std::vector<PulseSinkInputInfo>, AudioTapError> PulseConnection::sinkInputs() {
    return query<std::vector<PulseSinkInputInfo>>([this](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_sink_input_info_list(
            m_context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
                auto* s = static_cast<State*>(userdata);
                if (eol < 0) s->failed = true;
                if (info && eol == 0) s->result.push_back(sinkInputInfoOf(*info));
                if (eol != 0) {
                    s->done = true;
                    signalLoop(s->loop);
                }
            },
            &state);
    });
}

std::expected<std::optional<PulseSinkInputInfo>, AudioTapError> PulseConnection::sinkInput(uint32_t index) {
    auto found = query<std::vector<PulseSinkInputInfo>>([this, index](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_sink_input_info(
            m_context, index,
            [](pa_context* context, const pa_sink_input_info* info, int eol, void* userdata) {
                auto* s = static_cast<State*>(userdata);
                // A vanished sink input ends the operation with "no such entity": an answer, not a failure.
                if (eol < 0 && pa_context_errno(context) != PA_ERR_NOENTITY) s->failed = true;
                if (info && eol == 0) s->result.push_back(sinkInputInfoOf(*info));
                if (eol != 0) {
                    s->done = true;
                    signalLoop(s->loop);
                }
            },
            &state);
    });
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return std::optional<PulseSinkInputInfo>{};
    return std::optional<PulseSinkInputInfo>{found->front()};
}

std::expected<std::vector<PulseClientInfo>, AudioTapError> PulseConnection::clients() {
    return query<std::vector<PulseClientInfo>>([this](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_client_info_list(
            m_context,
            [](pa_context*, const pa_client_info* info, int eol, void* userdata) {
                auto* s = static_cast<State*>(userdata);
                if (eol < 0) s->failed = true;
                if (info && eol == 0) s->result.push_back({.index = info->index, .application = applicationOf(info->proplist)});
                if (eol != 0) {
                    s->done = true;
                    signalLoop(s->loop);
                }
            },
            &state);
    });
}

std::expected<std::vector<PulseSourceOutputInfo>, AudioTapError> PulseConnection::sourceOutputs() {
    return query<std::vector<PulseSourceOutputInfo>>([this](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_get_source_output_info_list(
            m_context,
            [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
                auto* s = static_cast<State*>(userdata);
                if (eol < 0) s->failed = true;
                if (info && eol == 0) {
                    s->result.push_back(
                        {.index = info->index,
                         .sourceIndex = info->source,
                         .clientIndex = info->client == PA_INVALID_INDEX ? std::nullopt : std::optional<uint32_t>(info->client),
                         .corked = info->corked != 0,
                         .peakDetect = textOf(info->resample_method) == "peaks",
                         .application = applicationOf(info->proplist)});
                }
                if (eol != 0) {
                    s->done = true;
                    signalLoop(s->loop);
                }
            },
            &state);
    });
}

std::expected<void, AudioTapError> PulseConnection::subscribe(std::function<void(const PulseEvent&)> onEvent) {
    return subscribeMask(std::move(onEvent), PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                 PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
}

std::expected<void, AudioTapError> PulseConnection::subscribeProcesses(std::function<void(const PulseEvent&)> onEvent) {
    return subscribeMask(std::move(onEvent),
                         PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
}

std::expected<void, AudioTapError> PulseConnection::subscribeMask(std::function<void(const PulseEvent&)> onEvent,
                                                                  unsigned mask) {
    {
        LoopLock lock(m_loop);
        m_onEvent = std::move(onEvent);
        pa_context_set_subscribe_callback(
            m_context,
            [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
                PulseEvent event;
                event.index = index;
                switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
                case PA_SUBSCRIPTION_EVENT_SINK: event.facility = PulseEventFacility::sink; break;
                case PA_SUBSCRIPTION_EVENT_SINK_INPUT: event.facility = PulseEventFacility::sinkInput; break;
                case PA_SUBSCRIPTION_EVENT_SOURCE: event.facility = PulseEventFacility::source; break;
                case PA_SUBSCRIPTION_EVENT_SERVER: event.facility = PulseEventFacility::server; break;
                case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: event.facility = PulseEventFacility::sourceOutput; break;
                case PA_SUBSCRIPTION_EVENT_CLIENT: event.facility = PulseEventFacility::client; break;
                default: event.facility = PulseEventFacility::other; break;
                }
                switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
                case PA_SUBSCRIPTION_EVENT_NEW: event.type = PulseEventType::added; break;
                case PA_SUBSCRIPTION_EVENT_REMOVE: event.type = PulseEventType::removed; break;
                default: event.type = PulseEventType::changed; break;
                }
                static_cast<PulseConnection*>(userdata)->deliverEvent(event);
            },
            this);
    }
    auto subscribed = query<bool>([this, mask](auto& state) {
        using State = std::remove_reference_t<decltype(state)>;
        return pa_context_subscribe(
            m_context, static_cast<pa_subscription_mask_t>(mask),
            [](pa_context*, int success, void* userdata) {
                auto* s = static_cast<State*>(userdata);
                s->failed = !success;
                s->done = true;
                signalLoop(s->loop);
            },
            &state);
    });
    if (!subscribed) return std::unexpected(subscribed.error());
    return {};
}

void PulseConnection::setDisconnectHandler(std::function<void(int)> onDisconnected) {
    LoopLock lock(m_loop);
    m_onDisconnected = std::move(onDisconnected);
}

std::expected<std::unique_ptr<RecordStream>, AudioTapError> PulseConnection::openRecordStream(
    const RecordStreamRequest& request, RecordStreamCallbacks callbacks) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = request.latencyKeeper ? 25 : request.sampleRate;
    spec.channels = request.latencyKeeper ? 1 : request.channels;
    if (!pa_sample_spec_valid(&spec))
        return std::unexpected(AudioTapError::soundServer(PA_ERR_INVALID, "Invalid sample format (" +
                                                                              std::to_string(request.sampleRate) + " Hz, " +
                                                                              std::to_string(request.channels) + " ch)"));
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    LoopLock lock(m_loop);
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return std::unexpected(AudioTapError::soundServer(PA_ERR_CONNECTIONTERMINATED, "not connected"));
    pa_stream* raw = pa_stream_new(m_context, request.name.c_str(), &spec, &map);
    if (!raw) return std::unexpected(lastError("stream"));
    std::unique_ptr<RecordStream> stream(new RecordStream(m_loop, raw, std::move(callbacks)));
    if (request.monitorSinkInput && pa_stream_set_monitor_stream(raw, *request.monitorSinkInput) < 0)
        return std::unexpected(lastError("monitor"));
    pa_stream_set_state_callback(raw, &RecordStream::stateCallback, stream.get());
    pa_stream_set_read_callback(raw, &RecordStream::readCallback, stream.get());

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = request.fragmentFrames > 0 ? request.fragmentFrames * static_cast<uint32_t>(pa_frame_size(&spec))
                                                     : static_cast<uint32_t>(-1);
    if (request.latencyKeeper) attributes.fragsize = static_cast<uint32_t>(pa_frame_size(&spec));
    // A device change is ours to handle (restart policies), so the server must not move the
    // stream behind our back; a stream that loses its source is killed instead.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    if (request.latencyKeeper)
        flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_PEAK_DETECT |
                                               PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND | PA_STREAM_DONT_MOVE);
    const char* device = request.sourceName.empty() ? nullptr : request.sourceName.c_str();
    if (pa_stream_connect_record(raw, device, &attributes, flags) < 0) return std::unexpected(lastError("record"));
    const bool settled = waitLocked([raw] { return pa_stream_get_state(raw) != PA_STREAM_CREATING; });
    if (!settled) return std::unexpected(AudioTapError::soundServer(PA_ERR_TIMEOUT, "timed out"));
    if (pa_stream_get_state(raw) != PA_STREAM_READY) return std::unexpected(lastError("record"));
    if (const pa_sample_spec* actual = pa_stream_get_sample_spec(raw)) {
        stream->m_sampleRate = actual->rate;
        stream->m_channels = actual->channels;
    }
    return stream;
}

std::optional<std::string> PulseConnection::defaultOutputDeviceUID() {
    auto server = serverInfo();
    if (!server || server->defaultSinkName.empty()) return std::nullopt;
    return server->defaultSinkName;
}

std::optional<std::string> PulseConnection::defaultOutputDeviceName() {
    auto uid = defaultOutputDeviceUID();
    if (!uid) return std::nullopt;
    auto sink = sinkInfo(*uid);
    if (!sink || sink->description.empty()) return std::nullopt;
    return sink->description;
}

std::optional<std::string> PulseConnection::defaultOutputDeviceTransportType() {
    auto uid = defaultOutputDeviceUID();
    if (!uid) return std::nullopt;
    auto sink = sinkInfo(*uid);
    if (!sink) return std::nullopt;
    return transportTypeName(sink->transportCode);
}

std::optional<double> PulseConnection::defaultOutputDeviceSampleRate() {
    auto uid = defaultOutputDeviceUID();
    if (!uid) return std::nullopt;
    auto sink = sinkInfo(*uid);
    if (!sink || sink->sampleRate == 0) return std::nullopt;
    return static_cast<double>(sink->sampleRate);
}

std::optional<std::string> PulseConnection::defaultInputDeviceUID() {
    auto server = serverInfo();
    if (!server || server->defaultSourceName.empty()) return std::nullopt;
    return server->defaultSourceName;
}

std::optional<std::string> PulseConnection::defaultInputDeviceName() {
    auto uid = defaultInputDeviceUID();
    if (!uid) return std::nullopt;
    auto all = sources();
    if (!all) return std::nullopt;
    for (const auto& source : *all)
        if (source.name == *uid && !source.description.empty()) return source.description;
    return std::nullopt;
}

}  // namespace audiotap
