#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// What the recording side is doing now, in a fixed vocabulary of ten states.
enum class TranscriberState {
    idle,
    watching,
    recording,
    transcribing,
    generatingProtocol,
    waitingForSpeakerCount,
    waitingForSpeakerNames,
    recordingDone,
    protocolReady,
    error,
};

// "generating_protocol": the snake_case text of the JSON form.
std::string_view rawValue(TranscriberState state) noexcept;
// None for any text that is not one of the ten raw values (the camel-case names included).
std::optional<TranscriberState> transcriberState(std::string_view rawValue) noexcept;
// The state's symbol name.
std::string_view icon(TranscriberState state) noexcept;

struct TranscriberStatusError {
    enum class Kind { notJSON, missingKey, wrongType, unknownState };
    Kind kind = Kind::notJSON;
    std::string key;  // the offending key, for all but notJSON
    std::string userMessage() const;
    friend bool operator==(const TranscriberStatusError&, const TranscriberStatusError&) = default;
};

// One status record, made on demand and never changed afterwards.
struct TranscriberStatus {
    struct MeetingInfo {
        std::string app;
        std::string title;
        std::int64_t pid = 0;
        friend bool operator==(const MeetingInfo&, const MeetingInfo&) = default;
    };

    std::int64_t version = 1;
    std::string timestamp;  // ISO 8601 in UTC, whole seconds, "Z"
    TranscriberState state = TranscriberState::idle;
    std::string detail;
    std::optional<MeetingInfo> meeting {};
    std::optional<std::string> protocolPath {};
    std::optional<std::string> error {};
    std::optional<std::string> audioPath {};
    std::optional<std::int64_t> pid {};

    // Keys in the order version, timestamp, state, detail, meeting, error, pid, protocol_path,
    // audio_path; absent fields are left out rather than written as null.
    std::string toJSON() const;
    static std::expected<TranscriberStatus, TranscriberStatusError> fromJSON(std::string_view json);

    friend bool operator==(const TranscriberStatus&, const TranscriberStatus&) = default;
};
