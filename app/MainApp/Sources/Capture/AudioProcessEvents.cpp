#include "Capture/AudioProcessEvents.h"

#include <charconv>
#include <ctime>
#include <ostream>

namespace {

template <class N>
std::string decimal(N value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, ec == std::errc{} ? end : buffer);
}

std::string isoSecondsUTC(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer, length);
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string audioSelectorLogName(uint32_t selector)
{
    if (selector == audioSelectorIsRunning) return "isRunning";
    if (selector == audioSelectorIsRunningInput) return "isRunningInput";
    if (selector == audioSelectorIsRunningOutput) return "isRunningOutput";
    char buffer[16];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, selector, 16);
    return "0x" + std::string(buffer, ec == std::errc{} ? end : buffer);
}

std::string_view toString(AudioProcessMonitorFailure::Operation operation) noexcept
{
    switch (operation) {
    case AudioProcessMonitorFailure::Operation::enumerateProcesses: return "enumerateProcesses";
    case AudioProcessMonitorFailure::Operation::readProcess: return "readProcess";
    case AudioProcessMonitorFailure::Operation::installListener: return "installListener";
    case AudioProcessMonitorFailure::Operation::removeListener: return "removeListener";
    }
    return "enumerateProcesses";
}

std::optional<AudioProcessMonitorFailure::Operation> audioProcessOperationFromString(std::string_view text) noexcept
{
    using Operation = AudioProcessMonitorFailure::Operation;
    for (const Operation operation :
         {Operation::enumerateProcesses, Operation::readProcess, Operation::installListener, Operation::removeListener}) {
        if (toString(operation) == text) return operation;
    }
    return std::nullopt;
}

std::string SoundServerStatusError::description() const { return "sound server status " + decimal(status); }

AudioProcessEvent AudioProcessEvent::changed(AudioProcessActivity activity)
{
    AudioProcessEvent event;
    event.kind = Kind::changed;
    event.activity = std::move(activity);
    return event;
}

AudioProcessEvent AudioProcessEvent::removed(AudioProcessID process)
{
    AudioProcessEvent event;
    event.kind = Kind::removed;
    event.process = process;
    return event;
}

AudioProcessEvent AudioProcessEvent::failed(AudioProcessMonitorFailure failure)
{
    AudioProcessEvent event;
    event.kind = Kind::failed;
    event.failure = std::move(failure);
    return event;
}

bool operator==(const AudioProcessEvent& a, const AudioProcessEvent& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case AudioProcessEvent::Kind::changed: return a.activity == b.activity;
    case AudioProcessEvent::Kind::removed: return a.process == b.process;
    case AudioProcessEvent::Kind::failed: return a.failure == b.failure;
    case AudioProcessEvent::Kind::serviceRestarted:
    case AudioProcessEvent::Kind::serviceRestartReconciled: return true;
    }
    return true;
}

std::string_view toString(AudioProcessEvent::Kind kind) noexcept
{
    switch (kind) {
    case AudioProcessEvent::Kind::changed: return "changed";
    case AudioProcessEvent::Kind::removed: return "removed";
    case AudioProcessEvent::Kind::failed: return "failed";
    case AudioProcessEvent::Kind::serviceRestarted: return "serviceRestarted";
    case AudioProcessEvent::Kind::serviceRestartReconciled: return "serviceRestartReconciled";
    }
    return "changed";
}

std::ostream& operator<<(std::ostream& os, const AudioProcessEvent& event)
{
    AudioProcessMonitorDiagnosticRecord record;
    record.event = event;
    const std::string line = record.logLine();
    return os << line.substr(line.find(" event=") + 1);
}

bool operator==(const AudioProcessMonitorEventSource& a, const AudioProcessMonitorEventSource& b)
{
    using Kind = AudioProcessMonitorEventSource::Kind;
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::processPropertyChanged) return a.process == b.process && a.selector == b.selector;
    if (a.kind == Kind::postListenerSnapshot) return a.process == b.process;
    return true;
}

std::string AudioProcessMonitorEventSource::logName() const
{
    switch (kind) {
    case Kind::processPropertyChanged:
        return "processPropertyChanged(objectID=" + decimal(process.objectID) + ",pid=" + decimal(process.pid) +
               ",selector=" + audioSelectorLogName(selector) + ")";
    case Kind::postListenerSnapshot:
        return "postListenerSnapshot(objectID=" + decimal(process.objectID) + ",pid=" + decimal(process.pid) + ")";
    case Kind::initialSnapshot: return "initialSnapshot";
    case Kind::postInitialSnapshot: return "postInitialSnapshot";
    case Kind::processListChanged: return "processListChanged(objectID=1,selector=processObjectList)";
    case Kind::serviceRestarted: return "serviceRestarted(objectID=1,selector=serviceRestarted)";
    case Kind::postRestartSnapshot: return "postRestartSnapshot";
    case Kind::periodicInputPoll: return "periodicInputPoll";
    case Kind::periodicFullReconcile: return "periodicFullReconcile";
    case Kind::listenerLifecycle: return "listenerLifecycle";
    }
    return "initialSnapshot";
}

std::string AudioProcessMonitorDiagnosticRecord::logLine() const
{
    std::string line = "[audio-process-spike] time=" + isoSecondsUTC(timestamp) + " uptimeNs=" +
                       decimal(uptimeNanoseconds) + " source=" + source.logName();
    if (!event) return line + " event=trigger";
    switch (event->kind) {
    case AudioProcessEvent::Kind::changed: {
        const AudioProcessActivity& a = event->activity;
        return line + " event=changed objectID=" + decimal(a.id.objectID) + " pid=" + decimal(a.id.pid) +
               " bundle=" + a.bundleIdentifier.value_or("?") + " input=" + flag(a.inputRunning) +
               " output=" + flag(a.outputRunning) + " running=" + flag(a.isRunning);
    }
    case AudioProcessEvent::Kind::removed:
        return line + " event=removed objectID=" + decimal(event->process.objectID) +
               " pid=" + decimal(event->process.pid);
    case AudioProcessEvent::Kind::failed: {
        const AudioProcessMonitorFailure& f = event->failure;
        return line + " event=failed operation=" + std::string(toString(f.operation)) +
               " objectID=" + (f.objectID ? decimal(*f.objectID) : "?") + " status=" + (f.status ? decimal(*f.status) : "?") +
               " message=" + f.message;
    }
    case AudioProcessEvent::Kind::serviceRestarted: return line + " event=serviceRestarted";
    case AudioProcessEvent::Kind::serviceRestartReconciled: return line + " event=serviceRestartReconciled";
    }
    return line;
}

std::map<uint32_t, AudioProcessActivity> AudioProcessReconciler::canonicalSnapshot(
    const std::vector<AudioProcessActivity>& activities)
{
    std::map<uint32_t, AudioProcessActivity> map;
    for (const auto& activity : activities) map.insert_or_assign(activity.id.objectID, activity);
    return map;
}

std::vector<AudioProcessEvent> AudioProcessReconciler::reconcile(const std::vector<AudioProcessActivity>& activities)
{
    auto next = canonicalSnapshot(activities);
    std::vector<AudioProcessEvent> events;
    for (const auto& [objectID, old] : m_known) {
        if (!next.contains(objectID)) events.push_back(AudioProcessEvent::removed(old.id));
    }
    for (const auto& [objectID, activity] : next) {
        const auto old = m_known.find(objectID);
        if (old != m_known.end() && old->second.id != activity.id) {
            events.push_back(AudioProcessEvent::removed(old->second.id));
            events.push_back(AudioProcessEvent::changed(activity));
        } else if (old == m_known.end() || old->second != activity) {
            events.push_back(AudioProcessEvent::changed(activity));
        }
    }
    m_known = std::move(next);
    return events;
}

std::vector<AudioProcessActivity> AudioProcessReconciler::knownActivities() const
{
    std::vector<AudioProcessActivity> activities;
    activities.reserve(m_known.size());
    for (const auto& [objectID, activity] : m_known) activities.push_back(activity);
    return activities;
}

std::vector<uint32_t> inputPollObjectIDs(const std::vector<AudioProcessActivity>& activities)
{
    std::vector<uint32_t> ids;
    for (const auto& activity : activities) {
        if (activity.inputRunning || activity.isRunning) ids.push_back(activity.id.objectID);
    }
    return ids;
}
