#include "Naming/Voices/SpeakerAuthorityRecord.h"

#include "Naming/Voices/VoiceJsonFields.h"
#include "Support/JsonEncoding.h"

#include <nlohmann/json.hpp>

using voicefields::failure;
using voicefields::optionalText;
using voicefields::requiredText;

std::expected<nlohmann::json, VoiceCodingError> encodeAuthorityRecord(const SpeakerAuthorityRecord& record)
{
    nlohmann::json object = nlohmann::json::object();
    object["attestedAt"] = jsonenc::referenceDateSeconds(record.attestedAt);
    object["basisType"] = record.basisType;
    object["consentTextVersion"] = record.consentTextVersion;
    object["attestationText"] = record.attestationText;
    if (record.appVersion) {
        object["appVersion"] = *record.appVersion;
    }
    if (record.evidence) {
        object["evidence"] = *record.evidence;
    }
    return object;
}

std::expected<SpeakerAuthorityRecord, VoiceCodingError> decodeAuthorityRecord(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return failure(VoiceCodingError::Kind::wrongType, "authority");
    }
    SpeakerAuthorityRecord record;
    const auto attestedAt = object.find("attestedAt");
    if (attestedAt == object.end()) {
        return failure(VoiceCodingError::Kind::missingKey, "attestedAt");
    }
    if (!attestedAt->is_number()) {
        return failure(VoiceCodingError::Kind::wrongType, "attestedAt");
    }
    const auto time = jsonenc::timestampFromReferenceDateSeconds(attestedAt->get<double>());
    if (!time) {
        return failure(VoiceCodingError::Kind::wrongType, "attestedAt");
    }
    record.attestedAt = *time;
    auto basis = requiredText(object, "basisType");
    if (!basis) {
        return std::unexpected(basis.error());
    }
    record.basisType = std::move(*basis);
    const auto version = voicefields::requiredInteger(object, "consentTextVersion");
    if (!version) {
        return std::unexpected(version.error());
    }
    record.consentTextVersion = *version;
    auto text = requiredText(object, "attestationText");
    if (!text) {
        return std::unexpected(text.error());
    }
    record.attestationText = std::move(*text);
    auto appVersion = optionalText(object, "appVersion");
    if (!appVersion) {
        return std::unexpected(appVersion.error());
    }
    record.appVersion = std::move(*appVersion);
    auto evidence = optionalText(object, "evidence");
    if (!evidence) {
        return std::unexpected(evidence.error());
    }
    record.evidence = std::move(*evidence);
    return record;
}

std::expected<std::map<std::string, SpeakerAuthorityRecord>, VoiceCodingError> decodeAuthorityRecords(
    const nlohmann::json& object)
{
    if (!object.is_object()) {
        return failure(VoiceCodingError::Kind::wrongType, "authorities");
    }
    std::map<std::string, SpeakerAuthorityRecord> records;
    for (const auto& [name, value] : object.items()) {
        auto record = decodeAuthorityRecord(value);
        if (!record) {
            return std::unexpected(record.error());
        }
        records.emplace(name, std::move(*record));
    }
    return records;
}
