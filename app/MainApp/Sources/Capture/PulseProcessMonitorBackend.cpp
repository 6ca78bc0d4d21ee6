#include "Capture/AudioProcessMonitorBackend.h"

#include "PulseConnection.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {

constexpr std::string_view clientName = "Tallyhollow audio process monitor";

AudioProcessBackendError errorOf(const audiotap::AudioTapError& error)
{
    if (error.kind == audiotap::AudioTapError::Kind::soundServerUnavailable)
        return AudioProcessBackendError::server(static_cast<int32_t>(error.code));
    return {std::nullopt, error.userMessage()};
}

struct ProcessFacts {
    std::string identifier;
    std::string binary;
    bool input = false;
    bool output = false;
};

void learnNames(ProcessFacts& facts, const audiotap::PulseApplicationProperties& application)
{
    if (facts.identifier.empty()) facts.identifier = application.identifier;
    if (facts.binary.empty()) facts.binary = application.processBinary;
}

}  // namespace

struct PulseProcessMonitorBackend::Reading {
    std::vector<int32_t> pids;  // in the server's client order, each once
    std::map<int32_t, ProcessFacts> facts;
    std::map<std::pair<bool, uint32_t>, int32_t> streamPIDs;
};

PulseProcessMonitorBackend::PulseProcessMonitorBackend()
{
    if (auto connection = audiotap::PulseConnection::connect(clientName)) m_connection = std::move(*connection);
}

PulseProcessMonitorBackend::~PulseProcessMonitorBackend() { unlisten(); }

std::expected<PulseProcessMonitorBackend::Reading, AudioProcessBackendError> PulseProcessMonitorBackend::read()
{
    if (!m_connection || !m_connection->isReady()) return std::unexpected(AudioProcessBackendError::server(audiotap::connectionTerminatedError()));
    auto clients = m_connection->clients();
    if (!clients) return std::unexpected(errorOf(clients.error()));
    auto sources = m_connection->sources();
    if (!sources) return std::unexpected(errorOf(sources.error()));
    auto recordStreams = m_connection->sourceOutputs();
    if (!recordStreams) return std::unexpected(errorOf(recordStreams.error()));
    auto playbackStreams = m_connection->sinkInputs();
    if (!playbackStreams) return std::unexpected(errorOf(playbackStreams.error()));

    Reading reading;
    std::map<uint32_t, int32_t> clientPIDs;
    const auto note = [&reading](int32_t pid) -> ProcessFacts& {
        if (!reading.facts.contains(pid)) reading.pids.push_back(pid);
        return reading.facts[pid];
    };
    for (const auto& client : *clients) {
        if (!client.application.processID) continue;  // the server's own modules
        clientPIDs[client.index] = *client.application.processID;
        learnNames(note(*client.application.processID), client.application);
    }
    std::set<uint32_t> monitorSources;
    for (const auto& source : *sources) {
        if (source.isMonitor) monitorSources.insert(source.index);
    }
    const auto pidOf = [&clientPIDs](std::optional<uint32_t> clientIndex, std::optional<int32_t> ownPID) {
        if (clientIndex) {
            if (const auto found = clientPIDs.find(*clientIndex); found != clientPIDs.end()) return std::optional(found->second);
        }
        return ownPID;
    };
    for (const auto& stream : *recordStreams) {
        const auto pid = pidOf(stream.clientIndex, stream.application.processID);
        if (!pid) continue;
        reading.streamPIDs[{true, stream.index}] = *pid;
        ProcessFacts& facts = note(*pid);
        learnNames(facts, stream.application);
        if (!stream.corked && !stream.peakDetect && !monitorSources.contains(stream.sourceIndex)) facts.input = true;
    }
    for (const auto& stream : *playbackStreams) {
        const auto pid = pidOf(stream.clientIndex, stream.processID);
        if (!pid) continue;
        reading.streamPIDs[{false, stream.index}] = *pid;
        if (!stream.corked) note(*pid).output = true;
    }

    // Ids follow a process's life in the server: one that went away and comes back is new.
    std::erase_if(m_objectIDs, [&reading](const auto& entry) { return !reading.facts.contains(entry.first); });
    m_streamPIDs = reading.streamPIDs;
    return reading;
}

uint32_t PulseProcessMonitorBackend::objectIDFor(int32_t pid)
{
    const auto [entry, inserted] = m_objectIDs.try_emplace(pid, m_nextObjectID);
    if (inserted) ++m_nextObjectID;
    return entry->second;
}

namespace {

AudioProcessActivity activityOf(uint32_t objectID, int32_t pid, const ProcessFacts& facts)
{
    std::optional<std::string> bundle;
    if (!facts.identifier.empty()) {
        bundle = facts.identifier;
    } else if (!facts.binary.empty()) {
        bundle = facts.binary;
    }
    return {.id = {objectID, pid},
            .bundleIdentifier = std::move(bundle),
            .inputRunning = facts.input,
            .outputRunning = facts.output,
            .isRunning = facts.input || facts.output};
}

}  // namespace

std::expected<AudioProcessMonitorSnapshot, AudioProcessBackendError> PulseProcessMonitorBackend::snapshot()
{
    auto reading = read();
    if (!reading) return std::unexpected(reading.error());
    AudioProcessMonitorSnapshot snapshot;
    snapshot.activities.reserve(reading->pids.size());
    for (const int32_t pid : reading->pids) snapshot.activities.push_back(activityOf(objectIDFor(pid), pid, reading->facts.at(pid)));
    return snapshot;
}

std::expected<std::optional<AudioProcessActivity>, AudioProcessBackendError> PulseProcessMonitorBackend::activity(
    uint32_t objectID)
{
    const auto owner = std::ranges::find_if(m_objectIDs, [objectID](const auto& entry) { return entry.second == objectID; });
    if (owner == m_objectIDs.end()) return std::optional<AudioProcessActivity>{};
    const int32_t pid = owner->first;
    auto reading = read();
    if (!reading) return std::unexpected(reading.error());
    const auto facts = reading->facts.find(pid);
    if (facts == reading->facts.end()) return std::optional<AudioProcessActivity>{};
    return std::optional(activityOf(objectIDFor(pid), pid, facts->second));
}

std::expected<void, AudioProcessBackendError> PulseProcessMonitorBackend::listen(
    std::function<void(AudioProcessBackendNotice)> post)
{
    if (!m_connection || !m_connection->isReady()) return std::unexpected(AudioProcessBackendError::server(audiotap::connectionTerminatedError()));
    m_connection->setDisconnectHandler([post](int) {
        post({.kind = AudioProcessBackendNotice::Kind::connectionLost});
    });
    auto subscribed = m_connection->subscribeProcesses([post](const audiotap::PulseEvent& event) {
        using audiotap::PulseEventFacility;
        if (event.facility == PulseEventFacility::client) {
            // A client added or removed changes the process list; so does a client's first
            // change, which brings the properties (its pid among them) that it lacks when it
            // connects.
            post({.kind = AudioProcessBackendNotice::Kind::processListChanged});
            return;
        }
        if (event.facility != PulseEventFacility::sourceOutput && event.facility != PulseEventFacility::sinkInput) return;
        post({.kind = AudioProcessBackendNotice::Kind::streamChanged,
              .inputStream = event.facility == PulseEventFacility::sourceOutput,
              .streamRemoved = event.type == audiotap::PulseEventType::removed,
              .streamIndex = event.index});
    });
    if (!subscribed) {
        unlisten();
        return std::unexpected(errorOf(subscribed.error()));
    }
    return {};
}

void PulseProcessMonitorBackend::unlisten()
{
    if (!m_connection) return;
    m_connection->setDisconnectHandler(nullptr);
    (void)m_connection->subscribeProcesses(nullptr);
}

std::optional<AudioProcessPropertyTrigger> PulseProcessMonitorBackend::resolve(const AudioProcessBackendNotice& notice)
{
    if (notice.kind != AudioProcessBackendNotice::Kind::streamChanged) return std::nullopt;
    const std::pair key{notice.inputStream, notice.streamIndex};
    auto pid = m_streamPIDs.find(key);
    if (pid == m_streamPIDs.end() && !notice.streamRemoved) {
        // A new stream: read once to learn whose it is.
        if (!read()) return std::nullopt;
        pid = m_streamPIDs.find(key);
    }
    if (pid == m_streamPIDs.end()) return std::nullopt;
    const auto objectID = m_objectIDs.find(pid->second);
    if (objectID == m_objectIDs.end()) return std::nullopt;
    return AudioProcessPropertyTrigger{objectID->second,
                                       notice.inputStream ? audioSelectorIsRunningInput : audioSelectorIsRunningOutput};
}

std::expected<void, AudioProcessBackendError> PulseProcessMonitorBackend::reconnect()
{
    unlisten();
    m_connection.reset();
    // Another server: its processes are new objects, even those whose pid is the same.
    m_objectIDs.clear();
    m_streamPIDs.clear();
    auto connection = audiotap::PulseConnection::connect(clientName, std::chrono::milliseconds(1000));
    if (!connection) return std::unexpected(errorOf(connection.error()));
    m_connection = std::move(*connection);
    return {};
}
