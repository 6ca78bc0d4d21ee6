#include "Diarization/DiarizationResult.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <ostream>

namespace {

DiarizationDecodingError typeMismatch(std::string description)
{
    return {DiarizationDecodingError::Kind::typeMismatch, std::move(description)};
}

DiarizationDecodingError keyNotFound(std::string_view key)
{
    return {DiarizationDecodingError::Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\"."};
}

DiarizationDecodingError wrongType(std::string_view key, std::string_view expected)
{
    return typeMismatch("Expected to decode " + std::string(expected) + " for key \"" + std::string(key) +
                        "\" but found another type instead.");
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const SpeakerCountConstraint& constraint)
{
    if (constraint.isAutomatic()) return os << "automatic";
    return os << "exactTotal(" << *constraint.exactly << ")";
}

nlohmann::json encodeSpeakerCount(const SpeakerCountConstraint& constraint)
{
    if (constraint.isAutomatic()) return {{"automatic", nlohmann::json::object()}};
    return {{"exactTotal", {{"_0", *constraint.exactly}}}};
}

std::expected<SpeakerCountConstraint, DiarizationDecodingError> decodeSpeakerCount(const nlohmann::json& document)
{
    if (!document.is_object()) return std::unexpected(typeMismatch("Expected to decode a dictionary but found another type instead."));
    const bool automatic = document.contains("automatic");
    const bool exact = document.contains("exactTotal");
    if (automatic == exact) return std::unexpected(typeMismatch("Invalid number of keys found, expected one."));
    if (automatic) {
        if (!document.at("automatic").is_object()) return std::unexpected(wrongType("automatic", "a dictionary"));
        return SpeakerCountConstraint::automatic();
    }
    const auto& payload = document.at("exactTotal");
    if (!payload.is_object()) return std::unexpected(wrongType("exactTotal", "a dictionary"));
    const auto count = payload.find("_0");
    if (count == payload.end()) return std::unexpected(keyNotFound("_0"));
    if (!count->is_number_integer()) return std::unexpected(wrongType("_0", "Int"));
    const auto value = count->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::unexpected(DiarizationDecodingError{DiarizationDecodingError::Kind::dataCorrupted,
                                                        "Number does not fit in Int for key \"_0\"."});
    return SpeakerCountConstraint::exactTotal(static_cast<int>(value));
}

nlohmann::json encodeChunkEmbedding(const DiarizationChunkEmbedding& chunk)
{
    return {{"speaker", chunk.speaker},
            {"sourceTrack", std::string(toString(chunk.sourceTrack))},
            {"start", chunk.start},
            {"end", chunk.end},
            {"embedding256", chunk.embedding256}};
}

std::expected<DiarizationChunkEmbedding, DiarizationDecodingError> decodeChunkEmbedding(const nlohmann::json& document)
{
    if (!document.is_object()) return std::unexpected(typeMismatch("Expected to decode a dictionary but found another type instead."));
    for (const char* key : {"speaker", "sourceTrack", "start", "end", "embedding256"}) {
        if (!document.contains(key)) return std::unexpected(keyNotFound(key));
    }
    DiarizationChunkEmbedding chunk;
    const auto& speaker = document.at("speaker");
    if (!speaker.is_string()) return std::unexpected(wrongType("speaker", "String"));
    chunk.speaker = speaker.get<std::string>();
    const auto& track = document.at("sourceTrack");
    if (!track.is_string()) return std::unexpected(wrongType("sourceTrack", "String"));
    const auto parsedTrack = transcriptSourceTrackFromString(track.get<std::string>());
    if (!parsedTrack)
        return std::unexpected(DiarizationDecodingError{
            DiarizationDecodingError::Kind::dataCorrupted,
            "Cannot initialize TranscriptSourceTrack from invalid String value " + track.get<std::string>()});
    chunk.sourceTrack = *parsedTrack;
    for (auto [key, slot] : {std::pair{"start", &chunk.start}, std::pair{"end", &chunk.end}}) {
        const auto& value = document.at(key);
        if (!value.is_number()) return std::unexpected(wrongType(key, "Double"));
        *slot = value.get<double>();
    }
    const auto& vector = document.at("embedding256");
    if (!vector.is_array()) return std::unexpected(wrongType("embedding256", "an array"));
    chunk.embedding256.reserve(vector.size());
    for (const auto& value : vector) {
        if (!value.is_number()) return std::unexpected(wrongType("embedding256", "Float"));
        chunk.embedding256.push_back(value.get<float>());
    }
    return chunk;
}

std::string DiarizationError::userMessage() const
{
    switch (kind) {
    case Kind::invalidSpeakerCount:
        return "Speaker count must be at least 1 (received " + std::to_string(count) + ").";
    case Kind::speakerCountMismatch:
        return "Couldn't find exactly " + std::to_string(count) + " speakers. Found " + std::to_string(actual) +
               ". Try again or use Automatic.";
    case Kind::notAvailable: return "Can't identify speakers.";
    case Kind::notPrepared: return "Couldn't get speakers ready. Try again.";
    case Kind::exactCountUnsupported:
        return "The fast analysis engine detects the speaker count automatically. Use Recommended for an exact number.";
    case Kind::cancelled: return "Speaker analysis was cancelled.";
    }
    return {};
}

std::string_view toString(DiarizationError::Kind kind) noexcept
{
    switch (kind) {
    case DiarizationError::Kind::invalidSpeakerCount: return "invalidSpeakerCount";
    case DiarizationError::Kind::speakerCountMismatch: return "speakerCountMismatch";
    case DiarizationError::Kind::notAvailable: return "notAvailable";
    case DiarizationError::Kind::notPrepared: return "notPrepared";
    case DiarizationError::Kind::exactCountUnsupported: return "exactCountUnsupported";
    case DiarizationError::Kind::cancelled: return "cancelled";
    }
    return "notAvailable";
}

std::ostream& operator<<(std::ostream& os, DiarizationError::Kind kind) { return os << toString(kind); }
