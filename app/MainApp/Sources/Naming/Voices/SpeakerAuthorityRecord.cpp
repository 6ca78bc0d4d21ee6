#include "Naming/Voices/SpeakerAuthorityRecord.h"

#include "Support/JsonEncoding.h"

#include <nlohmann/json.hpp>

namespace {

std::unexpected<VoiceCodingError> failure(VoiceCodingError::Kind kind, std::string_view key)
{
    return std::unexpected(VoiceCodingError {kind, std::string(key)});
}

std::expected<std::string, VoiceCodingError> requiredText(const nlohmann::json& object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return failure(VoiceCodingError::Kind::missingKey, key);
    }
    if (!found->is_string()) {
        return failure(VoiceCodingError::Kind::wrongType, key);
    }
    return found->get<std::string>();
}

std::expected<std::optional<std::string>, VoiceCodingError> optionalText(const nlohmann::json& object,
                                                                         std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        return failure(VoiceCodingError::Kind::wrongType, key);
    }
    return found->get<std::string>();
}

}  // namespace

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
    const auto version = object.find("consentTextVersion");
    if (version == object.end()) {
        return failure(VoiceCodingError::Kind::missingKey, "consentTextVersion");
    }
    if (!version->is_number_integer()) {
        return failure(VoiceCodingError::Kind::wrongType, "consentTextVersion");
    }
    record.consentTextVersion = version->get<std::int64_t>();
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
