#include "ASR/TranscriberStatus.h"

#include <nlohmann/json.hpp>

#include <array>
#include <type_traits>

namespace {

struct StateRow {
    TranscriberState state;
    std::string_view raw;
    std::string_view icon;
};

constexpr std::array<StateRow, 10> stateRows {{
    {TranscriberState::idle, "idle", "waveform.circle"},
    {TranscriberState::watching, "watching", "eye.fill"},
    {TranscriberState::recording, "recording", "record.circle.fill"},
    {TranscriberState::transcribing, "transcribing", "waveform"},
    {TranscriberState::generatingProtocol, "generating_protocol", "waveform"},
    {TranscriberState::waitingForSpeakerCount, "waiting_for_speaker_count", "person.2.wave.2"},
    {TranscriberState::waitingForSpeakerNames, "waiting_for_speaker_names", "person.2.fill"},
    {TranscriberState::recordingDone, "recording_done", "waveform"},
    {TranscriberState::protocolReady, "protocol_ready", "checkmark.circle.fill"},
    {TranscriberState::error, "error", "exclamationmark.triangle.fill"},
}};

const StateRow& row(TranscriberState state) noexcept
{
    return stateRows[static_cast<std::size_t>(state)];
}

using Json = nlohmann::ordered_json;
using Failure = std::unexpected<TranscriberStatusError>;

Failure fail(TranscriberStatusError::Kind kind, std::string key)
{
    return Failure(TranscriberStatusError {kind, std::move(key)});
}

// A required key: missing fails; present with another type fails.
template <class T>
std::expected<T, TranscriberStatusError> required(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return fail(TranscriberStatusError::Kind::missingKey, key);
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return fail(TranscriberStatusError::Kind::wrongType, key);
        return found->template get<std::string>();
    } else {
        if (!found->is_number_integer()) return fail(TranscriberStatusError::Kind::wrongType, key);
        return found->template get<std::int64_t>();
    }
}

// An optional key: missing and null both mean absent.
template <class T>
std::expected<std::optional<T>, TranscriberStatusError> optional(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::optional<T> {};
    }
    auto value = required<T>(object, key);
    if (!value) return Failure(value.error());
    return std::optional<T>(std::move(*value));
}

}  // namespace

std::string_view rawValue(TranscriberState state) noexcept
{
    return row(state).raw;
}

std::optional<TranscriberState> transcriberState(std::string_view raw) noexcept
{
    for (const auto& entry : stateRows) {
        if (entry.raw == raw) return entry.state;
    }
    return std::nullopt;
}

std::string_view icon(TranscriberState state) noexcept
{
    return row(state).icon;
}

std::string TranscriberStatusError::userMessage() const
{
    switch (kind) {
    case Kind::notJSON: return "The status record is not a JSON object.";
    case Kind::missingKey: return "The status record has no \"" + key + "\".";
    case Kind::wrongType: return "The status record's \"" + key + "\" has the wrong type.";
    case Kind::unknownState: return "The status record's state is not one the application knows.";
    }
    return {};
}

std::string TranscriberStatus::toJSON() const
{
    Json object = Json::object();
    object["version"] = version;
    object["timestamp"] = timestamp;
    object["state"] = std::string(rawValue(state));
    object["detail"] = detail;
    if (meeting) {
        Json info = Json::object();
        info["app"] = meeting->app;
        info["title"] = meeting->title;
        info["pid"] = meeting->pid;
        object["meeting"] = std::move(info);
    }
    if (error) object["error"] = *error;
    if (pid) object["pid"] = *pid;
    if (protocolPath) object["protocol_path"] = *protocolPath;
    if (audioPath) object["audio_path"] = *audioPath;
    return object.dump();
}

std::expected<TranscriberStatus, TranscriberStatusError> TranscriberStatus::fromJSON(std::string_view json)
{
    const Json object = Json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return fail(TranscriberStatusError::Kind::notJSON, {});
    }
    TranscriberStatus status;
    auto version = required<std::int64_t>(object, "version");
    if (!version) return Failure(version.error());
    auto timestamp = required<std::string>(object, "timestamp");
    if (!timestamp) return Failure(timestamp.error());
    auto stateText = required<std::string>(object, "state");
    if (!stateText) return Failure(stateText.error());
    const auto state = transcriberState(*stateText);
    if (!state) return fail(TranscriberStatusError::Kind::unknownState, "state");
    auto detail = required<std::string>(object, "detail");
    if (!detail) return Failure(detail.error());
    status.version = *version;
    status.timestamp = std::move(*timestamp);
    status.state = *state;
    status.detail = std::move(*detail);

    if (const auto found = object.find("meeting"); found != object.end() && !found->is_null()) {
        if (!found->is_object()) return fail(TranscriberStatusError::Kind::wrongType, "meeting");
        auto app = required<std::string>(*found, "app");
        if (!app) return Failure(app.error());
        auto title = required<std::string>(*found, "title");
        if (!title) return Failure(title.error());
        auto meetingPID = required<std::int64_t>(*found, "pid");
        if (!meetingPID) return Failure(meetingPID.error());
        status.meeting = MeetingInfo {std::move(*app), std::move(*title), *meetingPID};
    }
    auto error = optional<std::string>(object, "error");
    if (!error) return Failure(error.error());
    auto pid = optional<std::int64_t>(object, "pid");
    if (!pid) return Failure(pid.error());
    auto protocolPath = optional<std::string>(object, "protocol_path");
    if (!protocolPath) return Failure(protocolPath.error());
    auto audioPath = optional<std::string>(object, "audio_path");
    if (!audioPath) return Failure(audioPath.error());
    status.error = std::move(*error);
    status.pid = *pid;
    status.protocolPath = std::move(*protocolPath);
    status.audioPath = std::move(*audioPath);
    return status;
}
