#pragma once

// Field readers shared by the voice records' JSON decoders; internal to this library.

#include "Naming/Voices/VoiceRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace voicefields {

inline std::unexpected<VoiceCodingError> failure(VoiceCodingError::Kind kind, std::string_view key)
{
    return std::unexpected(VoiceCodingError {kind, std::string(key)});
}

inline std::expected<std::string, VoiceCodingError> requiredText(const nlohmann::json& object, std::string_view key)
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

// A missing key and null both read as absent.
inline std::expected<std::optional<std::string>, VoiceCodingError> optionalText(const nlohmann::json& object,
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

inline std::expected<std::int64_t, VoiceCodingError> requiredInteger(const nlohmann::json& object,
                                                                     std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return failure(VoiceCodingError::Kind::missingKey, key);
    }
    if (!found->is_number_integer()) {
        return failure(VoiceCodingError::Kind::wrongType, key);
    }
    return found->get<std::int64_t>();
}

}  // namespace voicefields
