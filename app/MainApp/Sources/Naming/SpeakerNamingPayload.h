#pragma once

#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Why a naming payload could not be written or read. `detail` names a key, never a value.
struct NamingPayloadError {
    enum class Kind { malformedJson, missingKey, wrongType, invalidAnalysisState, invalidUtf8 };
    Kind kind;
    std::string detail;

    std::string description() const;
    friend bool operator==(const NamingPayloadError&, const NamingPayloadError&) = default;
};

// The stored JSON of a job's naming payload, read back across versions. Numbers that are not
// finite travel as "Infinity", "-Infinity" and "NaN"; UUIDs in upper case; files as absolute
// file URLs; "micDelay" always written, 0 when missing; the revision never written, and new on
// every read.
[[nodiscard]] std::expected<std::string, NamingPayloadError> encodeNamingPayload(const SpeakerNamingData& data);
[[nodiscard]] std::expected<SpeakerNamingData, NamingPayloadError> decodeNamingPayload(std::string_view json);

// {"idle":{}}, {"analyzing":{"_0":stage}}, {"succeeded":{"previousCount":n}}, {"failed":{"message":text}}.
nlohmann::json encodeAnalysisState(const SpeakerAnalysisState& state);
[[nodiscard]] std::expected<SpeakerAnalysisState, NamingPayloadError> decodeAnalysisState(const nlohmann::json& value);

std::string_view toString(SpeakerAnalysisStage stage);

// Where a speaker's voice is played from, and the offset to add to its turn times there.
struct PlaybackSource {
    std::filesystem::path file;
    double offset = 0;
    friend bool operator==(const PlaybackSource&, const PlaybackSource&) = default;
};
std::optional<PlaybackSource> playbackSource(const SpeakerNamingData& data, const std::string& speakerKey);

// Speakers whose name is still their own key.
int unnamedSpeakerCount(const SpeakerNamingData& data);
