#include "Naming/Voices/RecognitionEvent.h"

#include "Naming/Voices/VoiceJsonFields.h"
#include "Support/JsonEncoding.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <utility>

namespace {

using voicefields::failure;
using voicefields::optionalText;

constexpr std::array actionTexts {
    std::pair {RecognitionAction::accepted, std::string_view("accepted")},
    std::pair {RecognitionAction::corrected, std::string_view("corrected")},
    std::pair {RecognitionAction::added, std::string_view("added")},
    std::pair {RecognitionAction::skipped, std::string_view("skipped")},
    std::pair {RecognitionAction::dismissed, std::string_view("dismissed")},
    std::pair {RecognitionAction::autoAccepted, std::string_view("auto_accepted")},
};
constexpr std::array trackTexts {
    std::pair {RecognitionTrack::app, std::string_view("app")},
    std::pair {RecognitionTrack::mic, std::string_view("mic")},
    std::pair {RecognitionTrack::single, std::string_view("single")},
};

template <class Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view text)
{
    for (const auto& [value, name] : table) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view toString(RecognitionAction action)
{
    for (const auto& [value, name] : actionTexts) {
        if (value == action) {
            return name;
        }
    }
    return "skipped";
}

std::optional<RecognitionAction> recognitionActionFromString(std::string_view text)
{
    return lookup(actionTexts, text);
}

std::string_view toString(RecognitionTrack track)
{
    for (const auto& [value, name] : trackTexts) {
        if (value == track) {
            return name;
        }
    }
    return "single";
}

std::optional<RecognitionTrack> recognitionTrackFromString(std::string_view text)
{
    return lookup(trackTexts, text);
}

std::optional<std::string> canonicalUuidText(std::string_view text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string result(text);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const auto c = static_cast<unsigned char>(result[i]);
        if (dash ? c != '-' : !std::isxdigit(c)) {
            return std::nullopt;
        }
        result[i] = char(std::toupper(c));
    }
    return result;
}

std::expected<nlohmann::json, VoiceCodingError> encodeTopCandidate(const TopCandidate& candidate)
{
    nlohmann::json object = nlohmann::json::object();
    if (candidate.centroid) {
        auto centroid = voicejson::encodeFloat(*candidate.centroid);
        if (!centroid) {
            return std::unexpected(centroid.error());
        }
        object["centroid"] = std::move(*centroid);
    }
    object["name"] = candidate.name;
    auto sample = voicejson::encodeFloat(candidate.sample);
    if (!sample) {
        return std::unexpected(sample.error());
    }
    object["sample"] = std::move(*sample);
    return object;
}

std::expected<TopCandidate, VoiceCodingError> decodeTopCandidate(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return failure(VoiceCodingError::Kind::wrongType, "candidate");
    }
    TopCandidate candidate;
    auto name = voicefields::requiredText(object, "name");
    if (!name) {
        return std::unexpected(name.error());
    }
    candidate.name = std::move(*name);
    const auto sample = object.find("sample");
    if (sample == object.end()) {
        return failure(VoiceCodingError::Kind::missingKey, "sample");
    }
    const auto sampleValue = voicejson::decodeFloat(*sample, "sample");
    if (!sampleValue) {
        return std::unexpected(sampleValue.error());
    }
    candidate.sample = *sampleValue;
    if (const auto centroid = object.find("centroid"); centroid != object.end() && !centroid->is_null()) {
        const auto value = voicejson::decodeFloat(*centroid, "centroid");
        if (!value) {
            return std::unexpected(value.error());
        }
        candidate.centroid = *value;
    }
    return candidate;
}

std::expected<std::string, VoiceCodingError> encodeTopCandidates(const std::vector<TopCandidate>& list)
{
    nlohmann::json array = nlohmann::json::array();
    for (const TopCandidate& candidate : list) {
        auto object = encodeTopCandidate(candidate);
        if (!object) {
            return std::unexpected(object.error());
        }
        array.push_back(std::move(*object));
    }
    return voicejson::dump(array);
}

std::expected<std::vector<TopCandidate>, VoiceCodingError> decodeTopCandidates(std::string_view json)
{
    const auto document = voicejson::parse(json);
    if (!document) {
        return std::unexpected(document.error());
    }
    if (!document->is_array()) {
        return failure(VoiceCodingError::Kind::wrongType, "top_candidates");
    }
    std::vector<TopCandidate> list;
    for (const auto& element : *document) {
        auto candidate = decodeTopCandidate(element);
        if (!candidate) {
            return std::unexpected(candidate.error());
        }
        list.push_back(std::move(*candidate));
    }
    return list;
}

std::expected<nlohmann::json, VoiceCodingError> encodeRecognitionEvent(const RecognitionEvent& event)
{
    nlohmann::json object = nlohmann::json::object();
    object["ts"] = jsonenc::referenceDateSeconds(event.ts);
    object["jobID"] = event.jobID;
    object["meetingTitle"] = event.meetingTitle;
    object["track"] = std::string(toString(event.track));
    object["label"] = event.label;
    if (event.autoName) {
        object["autoName"] = *event.autoName;
    }
    if (event.userName) {
        object["userName"] = *event.userName;
    }
    object["action"] = std::string(toString(event.action));
    if (event.topCandidates) {
        nlohmann::json array = nlohmann::json::array();
        for (const TopCandidate& candidate : *event.topCandidates) {
            auto encoded = encodeTopCandidate(candidate);
            if (!encoded) {
                return std::unexpected(encoded.error());
            }
            array.push_back(std::move(*encoded));
        }
        object["topCandidates"] = std::move(array);
    }
    return object;
}

std::expected<RecognitionEvent, VoiceCodingError> decodeRecognitionEvent(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return failure(VoiceCodingError::Kind::wrongType, "event");
    }
    RecognitionEvent event;
    const auto ts = object.find("ts");
    if (ts == object.end()) {
        return failure(VoiceCodingError::Kind::missingKey, "ts");
    }
    const auto time = ts->is_number() ? jsonenc::timestampFromReferenceDateSeconds(ts->get<double>())
                                      : std::expected<jsonenc::Timestamp, jsonenc::JsonError>(std::unexpected(
                                            jsonenc::JsonError {jsonenc::JsonError::Kind::wrongType}));
    if (!time) {
        return failure(VoiceCodingError::Kind::wrongType, "ts");
    }
    event.ts = *time;
    const auto jobID = voicefields::requiredText(object, "jobID");
    if (!jobID) {
        return std::unexpected(jobID.error());
    }
    const auto canonical = canonicalUuidText(*jobID);
    if (!canonical) {
        return failure(VoiceCodingError::Kind::wrongType, "jobID");
    }
    event.jobID = *canonical;
    auto title = voicefields::requiredText(object, "meetingTitle");
    auto label = voicefields::requiredText(object, "label");
    auto track = voicefields::requiredText(object, "track");
    auto action = voicefields::requiredText(object, "action");
    auto autoName = optionalText(object, "autoName");
    auto userName = optionalText(object, "userName");
    for (const auto* field : {&title, &label, &track, &action}) {
        if (!*field) {
            return std::unexpected(field->error());
        }
    }
    for (const auto* field : {&autoName, &userName}) {
        if (!*field) {
            return std::unexpected(field->error());
        }
    }
    event.meetingTitle = std::move(*title);
    event.label = std::move(*label);
    const auto trackValue = recognitionTrackFromString(*track);
    const auto actionValue = recognitionActionFromString(*action);
    if (!trackValue) {
        return failure(VoiceCodingError::Kind::wrongType, "track");
    }
    if (!actionValue) {
        return failure(VoiceCodingError::Kind::wrongType, "action");
    }
    event.track = *trackValue;
    event.action = *actionValue;
    event.autoName = std::move(*autoName);
    event.userName = std::move(*userName);
    if (const auto candidates = object.find("topCandidates");
        candidates != object.end() && !candidates->is_null()) {
        if (!candidates->is_array()) {
            return failure(VoiceCodingError::Kind::wrongType, "topCandidates");
        }
        std::vector<TopCandidate> list;
        for (const auto& element : *candidates) {
            auto candidate = decodeTopCandidate(element);
            if (!candidate) {
                return std::unexpected(candidate.error());
            }
            list.push_back(std::move(*candidate));
        }
        event.topCandidates = std::move(list);
    }
    return event;
}
