#include "Naming/Voices/VoiceRecords.h"

#include "Naming/Voices/VoiceJsonFields.h"
#include "Support/JsonEncoding.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace {

using voicefields::failure;

VoiceCodingError fromJson(const jsonenc::JsonError& error)
{
    switch (error.kind) {
    case jsonenc::JsonError::Kind::invalidUtf8:
        return {VoiceCodingError::Kind::invalidUtf8, "invalid_utf8"};
    case jsonenc::JsonError::Kind::refusedNonFiniteNumber:
        return {VoiceCodingError::Kind::nonFiniteNumber, "non_finite"};
    default:
        return {VoiceCodingError::Kind::malformedJson, std::string(jsonenc::toString(error.kind))};
    }
}

}  // namespace

std::string VoiceCodingError::description() const
{
    switch (kind) {
    case Kind::nonFiniteNumber:
        return "A number that is not finite can't be written.";
    case Kind::malformedJson:
        return "The stored text is not valid JSON (" + detail + ").";
    case Kind::missingKey:
        return "The stored value lacks \"" + detail + "\".";
    case Kind::wrongType:
        return "The stored value has the wrong kind of \"" + detail + "\".";
    case Kind::invalidUtf8:
        return "The text is not UTF-8.";
    }
    return {};
}

namespace voicejson {

std::expected<nlohmann::json, VoiceCodingError> encodeFloat(float value)
{
    if (!std::isfinite(value)) {
        return failure(VoiceCodingError::Kind::nonFiniteNumber, "non_finite");
    }
    // The float's shortest text, read as a double: the writer prints that double with the same
    // digits, so the document carries "0.1" for 0.1f rather than its widened 0.10000000149011612.
    if (value == std::trunc(value) && std::fabs(value) < 1e7F && !std::signbit(value)) {
        return nlohmann::json(std::int64_t(value));  // "3", as the float's own shortest text reads
    }
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, end, widened);
    (void)ec;
    return nlohmann::json(widened);
}

std::expected<float, VoiceCodingError> decodeFloat(const nlohmann::json& value, std::string_view key)
{
    if (!value.is_number()) {
        return failure(VoiceCodingError::Kind::wrongType, key);
    }
    // Back through the shortest text of the double, so the float is rounded once, from the digits.
    const double number = value.get<double>();
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    float result = 0;
    const auto parsed = std::from_chars(buffer, end, result);
    if (ec != std::errc {} || parsed.ec != std::errc {} || !std::isfinite(result)) {
        return failure(VoiceCodingError::Kind::wrongType, key);
    }
    return result;
}

std::expected<nlohmann::json, VoiceCodingError> encodeVector(const Embedding& values)
{
    nlohmann::json array = nlohmann::json::array();
    for (const float value : values) {
        auto number = encodeFloat(value);
        if (!number) {
            return std::unexpected(number.error());
        }
        array.push_back(std::move(*number));
    }
    return array;
}

std::expected<Embedding, VoiceCodingError> decodeVector(const nlohmann::json& value, std::string_view key)
{
    if (!value.is_array()) {
        return failure(VoiceCodingError::Kind::wrongType, key);
    }
    Embedding result;
    result.reserve(value.size());
    for (const auto& element : value) {
        const auto number = decodeFloat(element, key);
        if (!number) {
            return std::unexpected(number.error());
        }
        result.push_back(*number);
    }
    return result;
}

std::expected<std::string, VoiceCodingError> dump(const nlohmann::json& document)
{
    auto text = jsonenc::dumpCanonical(document);
    if (!text) {
        return std::unexpected(fromJson(text.error()));
    }
    return std::move(*text);
}

std::expected<nlohmann::json, VoiceCodingError> parse(std::string_view text)
{
    auto document = jsonenc::parse(text);
    if (!document) {
        return std::unexpected(fromJson(document.error()));
    }
    return std::move(*document);
}

}  // namespace voicejson

std::expected<std::string, VoiceCodingError> encodeBaseline(const SpeakerVoiceBaseline& baseline)
{
    nlohmann::json object = nlohmann::json::object();
    nlohmann::json embeddings = nlohmann::json::array();
    for (const Embedding& embedding : baseline.embeddings) {
        auto array = voicejson::encodeVector(embedding);
        if (!array) {
            return std::unexpected(array.error());
        }
        embeddings.push_back(std::move(*array));
    }
    object["embeddings"] = std::move(embeddings);
    if (baseline.centroid) {
        auto centroid = voicejson::encodeVector(*baseline.centroid);
        if (!centroid) {
            return std::unexpected(centroid.error());
        }
        object["centroid"] = std::move(*centroid);
    }
    object["centroidSampleCount"] = baseline.centroidSampleCount;
    if (baseline.lastUsed) {
        object["lastUsed"] = jsonenc::referenceDateSeconds(*baseline.lastUsed);
    }
    object["useCount"] = baseline.useCount;
    return voicejson::dump(object);
}

std::expected<SpeakerVoiceBaseline, VoiceCodingError> decodeBaseline(std::string_view json)
{
    const auto document = voicejson::parse(json);
    if (!document) {
        return std::unexpected(document.error());
    }
    if (!document->is_object()) {
        return failure(VoiceCodingError::Kind::wrongType, "baseline");
    }
    SpeakerVoiceBaseline baseline;
    const auto embeddings = document->find("embeddings");
    if (embeddings == document->end()) {
        return failure(VoiceCodingError::Kind::missingKey, "embeddings");
    }
    if (!embeddings->is_array()) {
        return failure(VoiceCodingError::Kind::wrongType, "embeddings");
    }
    for (const auto& element : *embeddings) {
        auto vector = voicejson::decodeVector(element, "embeddings");
        if (!vector) {
            return std::unexpected(vector.error());
        }
        baseline.embeddings.push_back(std::move(*vector));
    }
    if (const auto centroid = document->find("centroid"); centroid != document->end() && !centroid->is_null()) {
        auto vector = voicejson::decodeVector(*centroid, "centroid");
        if (!vector) {
            return std::unexpected(vector.error());
        }
        baseline.centroid = std::move(*vector);
    }
    const auto count = voicefields::requiredInteger(*document, "centroidSampleCount");
    if (!count) {
        return std::unexpected(count.error());
    }
    baseline.centroidSampleCount = *count;
    if (const auto lastUsed = document->find("lastUsed"); lastUsed != document->end() && !lastUsed->is_null()) {
        if (!lastUsed->is_number()) {
            return failure(VoiceCodingError::Kind::wrongType, "lastUsed");
        }
        const auto time = jsonenc::timestampFromReferenceDateSeconds(lastUsed->get<double>());
        if (!time) {
            return failure(VoiceCodingError::Kind::wrongType, "lastUsed");
        }
        baseline.lastUsed = *time;
    }
    const auto uses = voicefields::requiredInteger(*document, "useCount");
    if (!uses) {
        return std::unexpected(uses.error());
    }
    baseline.useCount = *uses;
    return baseline;
}
