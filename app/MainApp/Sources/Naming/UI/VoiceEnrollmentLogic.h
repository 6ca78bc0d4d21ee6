#pragma once

#include "Diarization/DiarizationResult.h"
#include "Naming/SpeakerNamingSession.h"
#include "Naming/Voices/SpeakerMatcher.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

// The decisions of adding people from a recording, apart from the sheet: the naming dialog's
// input from a diarization, and what the dialog's answer leads to (saving voices on the way).
namespace VoiceEnrollmentLogic {

// Everything the naming stage needs.
struct NamingPayload {
    std::filesystem::path url;  // the chosen file, never a decrypted copy
    DiarizationResult diarization;
    SpeakerNamingData namingData;
    std::vector<std::string> knownNames;  // most recently used first
    int speakerCount = 0;  // distinct speaker keys among the segments
    friend bool operator==(const NamingPayload&, const NamingPayload&) = default;
};

struct Stage {
    enum class Kind { diarizing, naming, error, pickFile };
    Kind kind = Kind::pickFile;
    std::filesystem::path url;  // diarizing
    std::shared_ptr<const NamingPayload> payload;  // naming
    std::string message;  // error

    static Stage pickFile() { return {}; }
    static Stage diarizing(std::filesystem::path url) { return {Kind::diarizing, std::move(url), nullptr, {}}; }
    static Stage naming(std::shared_ptr<const NamingPayload> payload) { return {Kind::naming, {}, std::move(payload), {}}; }
    static Stage error(std::string message) { return {Kind::error, {}, nullptr, std::move(message)}; }
};

struct Outcome {
    enum class Kind { stage, rerun, finished, dismissed };
    Kind kind = Kind::dismissed;
    Stage stage {};  // stage
    std::filesystem::path url;  // rerun
    SpeakerCountConstraint constraint {};  // rerun
    std::vector<std::string> savedNames;  // finished
};

inline constexpr const char* noSpeakersMessage = "No speakers detected in this recording.";
inline constexpr const char* noEmbeddingsMessage = "Couldn't identify speakers to save. Try again.";
// The store refused the confirmed voices: nothing was saved, so nobody is reported as added.
inline constexpr const char* saveFailedMessage = "Couldn't save the voices. Try again.";

// Reads the store (names and matches); writes nothing. `jobID` and `revision` are fresh.
NamingPayload buildNamingPayload(const std::filesystem::path& url, const DiarizationResult& diarization,
                                 const SpeakerMatcher& matcher);
// A confirmation writes the voices through the matcher before returning.
Outcome handleNamingResult(const SpeakerNamingResult& result, const std::shared_ptr<const NamingPayload>& payload,
                           const SpeakerMatcher& matcher, VoiceTimestamp now);

}  // namespace VoiceEnrollmentLogic
