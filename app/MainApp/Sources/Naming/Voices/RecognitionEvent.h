#pragma once

#include "Naming/Voices/VoiceRecords.h"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One saved voice weighed for a speaker, with its distances.
struct TopCandidate {
    std::string name;
    float sample = 0;
    std::optional<float> centroid {};

    friend bool operator==(const TopCandidate&, const TopCandidate&) = default;
};

// {"centroid":…,"name":…,"sample":…}, "centroid" only when present; a distance that is not
// finite can't be written.
[[nodiscard]] std::expected<nlohmann::json, VoiceCodingError> encodeTopCandidate(const TopCandidate& candidate);
[[nodiscard]] std::expected<TopCandidate, VoiceCodingError> decodeTopCandidate(const nlohmann::json& object);
// A whole list as compact text with sorted keys, and back.
[[nodiscard]] std::expected<std::string, VoiceCodingError> encodeTopCandidates(const std::vector<TopCandidate>& list);
[[nodiscard]] std::expected<std::vector<TopCandidate>, VoiceCodingError> decodeTopCandidates(std::string_view json);

enum class RecognitionAction { accepted, corrected, added, skipped, dismissed, autoAccepted };
enum class RecognitionTrack { app, mic, single };

std::string_view toString(RecognitionAction action);
std::optional<RecognitionAction> recognitionActionFromString(std::string_view text);
std::string_view toString(RecognitionTrack track);
std::optional<RecognitionTrack> recognitionTrackFromString(std::string_view text);

// One naming decision for one speaker of one job.
struct RecognitionEvent {
    VoiceTimestamp ts {};
    std::string jobID;  // upper-case canonical UUID text
    std::string meetingTitle;
    RecognitionTrack track = RecognitionTrack::single;
    std::string label;
    std::optional<std::string> autoName {};
    std::optional<std::string> userName {};
    RecognitionAction action = RecognitionAction::skipped;
    std::optional<std::vector<TopCandidate>> topCandidates {};

    friend bool operator==(const RecognitionEvent&, const RecognitionEvent&) = default;
};

// Keys are the field names; "ts" in seconds since 2001-01-01; the optional fields only when present.
[[nodiscard]] std::expected<nlohmann::json, VoiceCodingError> encodeRecognitionEvent(const RecognitionEvent& event);
[[nodiscard]] std::expected<RecognitionEvent, VoiceCodingError> decodeRecognitionEvent(const nlohmann::json& object);

// Canonical UUID text (either case) in upper case; none for anything else.
std::optional<std::string> canonicalUuidText(std::string_view text);
