#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Embedding = std::vector<float>;
// A UTC instant at millisecond precision: the same type as jsonenc::Timestamp, without Qt.
using VoiceTimestamp = std::chrono::sys_time<std::chrono::milliseconds>;

// The voice data of a saved voice from before confirmations were recorded.
struct SpeakerVoiceBaseline {
    std::vector<Embedding> embeddings {};
    std::optional<Embedding> centroid {};
    std::int64_t centroidSampleCount = 0;
    std::optional<VoiceTimestamp> lastUsed {};
    std::int64_t useCount = 0;

    friend bool operator==(const SpeakerVoiceBaseline&, const SpeakerVoiceBaseline&) = default;
};

// One meeting's confirmation of a saved voice.
struct SpeakerConfirmation {
    std::string id;
    std::optional<std::string> sourceMeetingSlug {};
    std::string clusterID;
    Embedding embedding {};
    double speakingTime = 0;  // seconds
    VoiceTimestamp createdAt {};

    friend bool operator==(const SpeakerConfirmation&, const SpeakerConfirmation&) = default;
};

// One saved voice of a workspace.
struct StoredSpeaker {
    std::string name;
    std::vector<Embedding> embeddings {};
    std::optional<Embedding> centroid {};
    std::int64_t centroidSampleCount = 0;
    std::optional<VoiceTimestamp> lastUsed {};
    std::int64_t useCount = 0;
    bool isSynthetic = false;
    std::optional<SpeakerVoiceBaseline> legacyBaseline {};
    std::vector<SpeakerConfirmation> confirmations {};
    std::optional<std::string> personID {};  // always set on a voice read from the database

    friend bool operator==(const StoredSpeaker&, const StoredSpeaker&) = default;
};

// Why a coded voice value could not be written or read; `detail` is safe to log.
struct VoiceCodingError {
    enum class Kind { nonFiniteNumber, malformedJson, missingKey, wrongType, invalidUtf8 };
    Kind kind;
    std::string detail;

    std::string description() const;
    friend bool operator==(const VoiceCodingError&, const VoiceCodingError&) = default;
};

namespace voicejson {

// A float as its shortest text (so it reads back bit-identical); refuses NaN and ±Infinity.
[[nodiscard]] std::expected<nlohmann::json, VoiceCodingError> encodeFloat(float value);
[[nodiscard]] std::expected<float, VoiceCodingError> decodeFloat(const nlohmann::json& value, std::string_view key);
[[nodiscard]] std::expected<nlohmann::json, VoiceCodingError> encodeVector(const Embedding& values);
[[nodiscard]] std::expected<Embedding, VoiceCodingError> decodeVector(const nlohmann::json& value,
                                                                      std::string_view key);
// Compact text with sorted keys; refuses ill-formed UTF-8.
[[nodiscard]] std::expected<std::string, VoiceCodingError> dump(const nlohmann::json& document);
[[nodiscard]] std::expected<nlohmann::json, VoiceCodingError> parse(std::string_view text);

}  // namespace voicejson

// {"centroid":[…],"centroidSampleCount":n,"embeddings":[[…]],"lastUsed":s,"useCount":n}; dates
// in seconds since 2001-01-01; "centroid" and "lastUsed" only when present.
[[nodiscard]] std::expected<std::string, VoiceCodingError> encodeBaseline(const SpeakerVoiceBaseline& baseline);
[[nodiscard]] std::expected<SpeakerVoiceBaseline, VoiceCodingError> decodeBaseline(std::string_view json);
