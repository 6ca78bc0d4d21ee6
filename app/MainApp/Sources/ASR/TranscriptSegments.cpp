#include "ASR/TranscriptSegments.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <ostream>

void to_json(nlohmann::json& document, const WordStamp& word)
{
    document = nlohmann::json{{"word", word.word}, {"start", word.start}, {"end", word.end}};
    if (word.confidence) document["confidence"] = *word.confidence;
}

void from_json(const nlohmann::json& document, WordStamp& word)
{
    document.at("word").get_to(word.word);
    document.at("start").get_to(word.start);
    document.at("end").get_to(word.end);
    const auto confidence = document.find("confidence");
    word.confidence = confidence == document.end() || confidence->is_null() ? std::nullopt
                                                                            : std::optional<float>(confidence->get<float>());
}

void to_json(nlohmann::json& document, const TimestampedSegment& segment)
{
    document = nlohmann::json{{"start", segment.start},
                              {"end", segment.end},
                              {"text", segment.text},
                              {"speaker", segment.speaker},
                              {"words", segment.words}};
    if (segment.speechOverlap) document["speechOverlap"] = *segment.speechOverlap;
}

void from_json(const nlohmann::json& document, TimestampedSegment& segment)
{
    document.at("start").get_to(segment.start);
    document.at("end").get_to(segment.end);
    document.at("text").get_to(segment.text);
    document.at("speaker").get_to(segment.speaker);
    const auto words = document.find("words");
    segment.words = words == document.end() || words->is_null() ? std::vector<WordStamp>{}
                                                                : words->get<std::vector<WordStamp>>();
    const auto overlap = document.find("speechOverlap");
    segment.speechOverlap = overlap == document.end() || overlap->is_null() ? std::nullopt
                                                                            : std::optional<double>(overlap->get<double>());
}

std::string encodeSegment(const TimestampedSegment& segment)
{
    return nlohmann::json(segment).dump();
}

std::expected<TimestampedSegment, SegmentDecodingError> decodeSegment(std::string_view json)
{
    try {
        return vocalbrook::parseJsonOrThrow(json).get<TimestampedSegment>();
    } catch (const nlohmann::json::exception& failure) {
        return std::unexpected(SegmentDecodingError{failure.what()});
    }
}

std::string TranscriptionError::userMessage() const
{
    switch (kind) {
    case Kind::modelNotLoaded: return cause ? ModelFailureText::userMessage(*cause) : "Transcription model not loaded";
    case Kind::streamingNotSupported: return "This engine does not support sample-based live transcription";
    case Kind::recognitionFailed: return detail;
    }
    return detail;
}

std::ostream& operator<<(std::ostream& os, const TranscriptionError& error)
{
    return os << error.userMessage();
}

std::string_view toString(EngineModelState state) noexcept
{
    switch (state) {
    case EngineModelState::unloaded: return "unloaded";
    case EngineModelState::downloading: return "downloading";
    case EngineModelState::loading: return "loading";
    case EngineModelState::loaded: return "loaded";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, EngineModelState state)
{
    return os << toString(state);
}
