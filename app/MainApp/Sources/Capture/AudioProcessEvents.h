#pragma once

// What the input-process monitor learns about processes using audio, the reconciler that turns
// successive readings into change events, and the one-line text of a diagnostic record. No sound
// server state here, so the decisions can be checked apart from the monitor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Four-character codes of the per-process properties a listener watches.
constexpr uint32_t audioPropertyCode(const char (&code)[5]) noexcept
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
           uint32_t(uint8_t(code[3]));
}
inline constexpr uint32_t audioSelectorIsRunning = audioPropertyCode("pir?");
inline constexpr uint32_t audioSelectorIsRunningInput = audioPropertyCode("piri");
inline constexpr uint32_t audioSelectorIsRunningOutput = audioPropertyCode("piro");
// "isRunning", "isRunningInput", "isRunningOutput", else "0x" and lower-case hex.
std::string audioSelectorLogName(uint32_t selector);

struct AudioProcessID {
    uint32_t objectID = 0;
    int32_t pid = 0;
    friend bool operator==(const AudioProcessID&, const AudioProcessID&) = default;
};

struct AudioProcessActivity {
    AudioProcessID id;
    std::optional<std::string> bundleIdentifier;
    bool inputRunning = false;
    bool outputRunning = false;
    bool isRunning = false;
    friend bool operator==(const AudioProcessActivity&, const AudioProcessActivity&) = default;
};

struct AudioProcessMonitorFailure {
    enum class Operation { enumerateProcesses, readProcess, installListener, removeListener };
    Operation operation = Operation::enumerateProcesses;
    std::optional<uint32_t> objectID;
    std::optional<int32_t> status;
    std::string message;
    friend bool operator==(const AudioProcessMonitorFailure&, const AudioProcessMonitorFailure&) = default;
};
std::string_view toString(AudioProcessMonitorFailure::Operation operation) noexcept;
// Exactly the four case names; anything else (another letter case, empty) is none.
std::optional<AudioProcessMonitorFailure::Operation> audioProcessOperationFromString(std::string_view text) noexcept;

// The status of a failed sound-server call, with the description a failure carries.
struct SoundServerStatusError {
    int32_t status = 0;
    std::string description() const;  // "sound server status " and the number
    friend bool operator==(const SoundServerStatusError&, const SoundServerStatusError&) = default;
};

struct AudioProcessEvent {
    enum class Kind { changed, removed, failed, serviceRestarted, serviceRestartReconciled };
    Kind kind = Kind::serviceRestarted;
    AudioProcessActivity activity;        // changed
    AudioProcessID process;               // removed
    AudioProcessMonitorFailure failure;   // failed

    static AudioProcessEvent changed(AudioProcessActivity activity);
    static AudioProcessEvent removed(AudioProcessID process);
    static AudioProcessEvent failed(AudioProcessMonitorFailure failure);
    static AudioProcessEvent serviceRestarted() { return {Kind::serviceRestarted, {}, {}, {}}; }
    static AudioProcessEvent serviceRestartReconciled() { return {Kind::serviceRestartReconciled, {}, {}, {}}; }

    // Compares the kind and that kind's payload only.
    friend bool operator==(const AudioProcessEvent& a, const AudioProcessEvent& b);
};
std::string_view toString(AudioProcessEvent::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, const AudioProcessEvent& event);

struct AudioProcessMonitorEventSource {
    enum class Kind {
        processPropertyChanged,
        postListenerSnapshot,
        initialSnapshot,
        postInitialSnapshot,
        processListChanged,
        serviceRestarted,
        postRestartSnapshot,
        periodicInputPoll,
        periodicFullReconcile,
        listenerLifecycle,
    };
    Kind kind = Kind::initialSnapshot;
    AudioProcessID process;  // processPropertyChanged, postListenerSnapshot
    uint32_t selector = 0;   // processPropertyChanged

    static AudioProcessMonitorEventSource of(Kind kind) { return {kind, {}, 0}; }
    std::string logName() const;
    friend bool operator==(const AudioProcessMonitorEventSource& a, const AudioProcessMonitorEventSource& b);
};

struct AudioProcessMonitorDiagnosticRecord {
    std::chrono::system_clock::time_point timestamp;
    uint64_t uptimeNanoseconds = 0;
    AudioProcessMonitorEventSource source;
    std::optional<AudioProcessEvent> event;  // none: a trigger (a reconcile or refresh about to run)

    std::string logLine() const;
    friend bool operator==(const AudioProcessMonitorDiagnosticRecord&, const AudioProcessMonitorDiagnosticRecord&) = default;
};

struct AudioProcessMonitorSnapshot {
    std::vector<AudioProcessActivity> activities;        // in the server's order
    std::vector<AudioProcessMonitorFailure> failures;    // processes that could not be read
};

// The last known activity per object id, and the diff that leads to a new reading.
class AudioProcessReconciler {
public:
    // A later entry for the same object id replaces an earlier one.
    static std::map<uint32_t, AudioProcessActivity> canonicalSnapshot(const std::vector<AudioProcessActivity>& activities);

    // `removed` for vanished ids ascending, then per present id ascending: `removed` + `changed`
    // when the pid moved, `changed` when new or different. The reading becomes the known state.
    std::vector<AudioProcessEvent> reconcile(const std::vector<AudioProcessActivity>& activities);
    std::vector<AudioProcessActivity> knownActivities() const;  // ascending object id
    const std::map<uint32_t, AudioProcessActivity>& known() const noexcept { return m_known; }
    void clear() { m_known.clear(); }

private:
    std::map<uint32_t, AudioProcessActivity> m_known;
};

// The object ids one poll tick re-reads: input or running set, in the given order.
std::vector<uint32_t> inputPollObjectIDs(const std::vector<AudioProcessActivity>& activities);
