#pragma once

#include "Capture/AudioProcessEvents.h"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct AudioProcessBackendError {
    std::optional<int32_t> status;  // the sound server's error number, when the error carries one
    std::string message;
    static AudioProcessBackendError server(int32_t status)
    {
        return {status, SoundServerStatusError{status}.description()};
    }
    friend bool operator==(const AudioProcessBackendError&, const AudioProcessBackendError&) = default;
};

// What the sound server told the one subscription, as the loop thread saw it. Turned into a
// trigger on the monitor's queue, where the backend may ask the server.
struct AudioProcessBackendNotice {
    enum class Kind { processListChanged, streamChanged, connectionLost };
    Kind kind = Kind::processListChanged;
    bool inputStream = false;  // a record stream (else a playback stream)
    bool streamRemoved = false;
    uint32_t streamIndex = 0;
};

// A per-process property change: which process, and 'piri' (input) or 'piro' (output).
struct AudioProcessPropertyTrigger {
    uint32_t objectID = 0;
    uint32_t selector = 0;
};

// The monitor's reads of the sound server. Called only on the monitor's queue.
class AudioProcessMonitorBackend {
public:
    virtual ~AudioProcessMonitorBackend() = default;

    virtual std::expected<AudioProcessMonitorSnapshot, AudioProcessBackendError> snapshot() = 0;
    // None when there is no such process (any more).
    virtual std::expected<std::optional<AudioProcessActivity>, AudioProcessBackendError> activity(uint32_t objectID) = 0;

    // The one subscription: `post` is called from any thread, and must only hand the notice on.
    virtual std::expected<void, AudioProcessBackendError> listen(std::function<void(AudioProcessBackendNotice)> post) = 0;
    virtual void unlisten() = 0;
    // A stream event of a known process as a property change; none for anything else.
    virtual std::optional<AudioProcessPropertyTrigger> resolve(const AudioProcessBackendNotice& notice) = 0;
    // After a lost connection: try to connect again.
    virtual std::expected<void, AudioProcessBackendError> reconnect() = 0;
};

namespace audiotap {
class PulseConnection;
}

// Processes of the PulseAudio (or PipeWire pulse) server: every client with a process id is one
// process object, its id minted on first sight and never reused. Input runs while one of its
// record streams runs uncorked on a real source (not a sink's monitor, not a level meter);
// output while one of its playback streams runs uncorked.
class PulseProcessMonitorBackend final : public AudioProcessMonitorBackend {
public:
    // Connects at once; a server that is not there yet is a snapshot failure until `reconnect`.
    PulseProcessMonitorBackend();
    ~PulseProcessMonitorBackend() override;

    std::expected<AudioProcessMonitorSnapshot, AudioProcessBackendError> snapshot() override;
    std::expected<std::optional<AudioProcessActivity>, AudioProcessBackendError> activity(uint32_t objectID) override;
    std::expected<void, AudioProcessBackendError> listen(std::function<void(AudioProcessBackendNotice)> post) override;
    void unlisten() override;
    std::optional<AudioProcessPropertyTrigger> resolve(const AudioProcessBackendNotice& notice) override;
    std::expected<void, AudioProcessBackendError> reconnect() override;

private:
    struct Reading;
    std::expected<Reading, AudioProcessBackendError> read();
    uint32_t objectIDFor(int32_t pid);

    std::unique_ptr<audiotap::PulseConnection> m_connection;
    std::map<int32_t, uint32_t> m_objectIDs;  // pid -> object id, for processes seen in the last reading
    uint32_t m_nextObjectID = 2;             // 1 stands for the server itself in diagnostic lines
    std::map<std::pair<bool, uint32_t>, int32_t> m_streamPIDs;  // (input?, stream index) -> pid
};
