#pragma once

#include "Naming/Voices/VoiceRecords.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

// The user's attestation that a new person's voice may be kept.
struct SpeakerAuthorityRecord {
    VoiceTimestamp attestedAt {};
    std::string basisType;
    std::int64_t consentTextVersion = 0;
    std::string attestationText;
    std::optional<std::string> appVersion {};
    std::optional<std::string> evidence {};

    friend bool operator==(const SpeakerAuthorityRecord&, const SpeakerAuthorityRecord&) = default;
};

// "attestedAt" in seconds since 2001-01-01; the two optional keys only when present.
[[nodiscard]] std::expected<nlohmann::json, VoiceCodingError> encodeAuthorityRecord(const SpeakerAuthorityRecord& record);
[[nodiscard]] std::expected<SpeakerAuthorityRecord, VoiceCodingError> decodeAuthorityRecord(
    const nlohmann::json& object);
// A JSON object from person name to record.
[[nodiscard]] std::expected<std::map<std::string, SpeakerAuthorityRecord>, VoiceCodingError> decodeAuthorityRecords(
    const nlohmann::json& object);
