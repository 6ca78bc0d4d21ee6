#include "Naming/UI/VoiceEnrollmentLogic.h"

#include "Naming/Voices/SpeakerPseudonym.h"

#include <algorithm>
#include <set>

namespace VoiceEnrollmentLogic {

NamingPayload buildNamingPayload(const std::filesystem::path& url, const DiarizationResult& diarization,
                                 const SpeakerMatcher& matcher)
{
    NamingPayload payload;
    payload.url = url;
    payload.diarization = diarization;
    payload.knownNames = matcher.allSpeakerNames();

    std::map<std::string, std::string> mapping;
    if (diarization.embeddings) {
        for (const auto& [key, match] : matcher.matchVerbose(*diarization.embeddings, {}, 3)) {
            mapping[key] = match.assignedName;
        }
    }
    if (mapping.empty()) {
        for (const auto& [key, seconds] : diarization.speakingTimes) {
            mapping[key] = key;
        }
    }

    SpeakerNamingData& data = payload.namingData;
    data.jobID = QUuid::createUuid();
    data.meetingTitle = url.filename().string();
    data.mapping = std::move(mapping);
    data.speakingTimes = diarization.speakingTimes;
    data.embeddings = diarization.embeddings.value_or(std::map<std::string, std::vector<float>> {});
    data.audioPath = url;
    for (const auto& segment : diarization.segments) {
        data.segments.push_back({segment.start, segment.end, segment.speaker});
    }
    data.analysisState = SpeakerAnalysisState::idle();
    data.revision = QUuid::createUuid();

    std::set<std::string> keys;
    for (const auto& segment : diarization.segments) {
        keys.insert(segment.speaker);
    }
    payload.speakerCount = int(keys.size());
    return payload;
}

Outcome handleNamingResult(const SpeakerNamingResult& result, const std::shared_ptr<const NamingPayload>& payload,
                           const SpeakerMatcher& matcher, VoiceTimestamp now)
{
    Outcome outcome;
    switch (result.kind) {
    case SpeakerNamingResult::Kind::reanalyze:
        // Typed names are not carried: the new run starts from fresh proposals.
        outcome.kind = Outcome::Kind::rerun;
        outcome.url = payload->url;
        outcome.constraint = result.speakerCount;
        return outcome;
    case SpeakerNamingResult::Kind::cancelReanalysis:
        outcome.kind = Outcome::Kind::stage;
        outcome.stage = Stage::naming(payload);
        return outcome;
    case SpeakerNamingResult::Kind::skipped:
        outcome.kind = Outcome::Kind::dismissed;
        return outcome;
    case SpeakerNamingResult::Kind::confirmed:
        break;
    }
    if (!payload->diarization.embeddings) {
        outcome.kind = Outcome::Kind::stage;
        outcome.stage = Stage::error(noEmbeddingsMessage);
        return outcome;
    }
    std::map<std::string, std::string> kept;
    for (const auto& [key, name] : result.confirmation.mapping) {
        if (!SpeakerPseudonym::isPseudonym(name)) {
            kept.emplace(key, name);
        }
    }
    const bool written = matcher.updateDB(kept, *payload->diarization.embeddings, result.confirmation.attestations,
                                          payload->diarization.speakingTimes, std::nullopt, std::nullopt, false, now);
    if (!written) {
        outcome.kind = Outcome::Kind::stage;
        outcome.stage = Stage::error(saveFailedMessage);
        return outcome;
    }
    std::set<std::string> names;  // std::set orders by plain byte comparison
    for (const auto& [key, name] : kept) {
        if (!name.empty() && result.confirmation.attestations.contains(name)) {
            names.insert(name);
        }
    }
    outcome.kind = Outcome::Kind::finished;
    outcome.savedNames.assign(names.begin(), names.end());
    return outcome;
}

}  // namespace VoiceEnrollmentLogic
