#pragma once

#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Naming/Voices/VoiceRecords.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One meeting's queued update of the saved voices, as stored in its repair row.
struct SpeakerProfileRepairPayload {
    std::map<std::string, std::string> mapping;
    std::map<std::string, std::vector<float>> embeddings;
    std::map<std::string, double> speakingTimes;
    std::string sourceMeetingSlug;
    std::optional<std::set<std::string>> replaceClusterIDs {};
    bool replaceLegacyBaseline = false;
    std::optional<std::map<std::string, SpeakerAuthorityRecord>> authorities {};
    friend bool operator==(const SpeakerProfileRepairPayload&, const SpeakerProfileRepairPayload&) = default;
};

// Why a payload could not be written or read; names a key, never a value.
struct SpeakerProfilePayloadError {
    std::string detail;
    friend bool operator==(const SpeakerProfilePayloadError&, const SpeakerProfilePayloadError&) = default;
};

// Compact JSON; optional keys left out when absent; embeddings as float32; dates in seconds since
// 2001-01-01. A number that is not finite refuses the whole payload.
[[nodiscard]] std::expected<std::string, SpeakerProfilePayloadError> encodeProfileRepairPayload(
    const SpeakerProfileRepairPayload& payload);
[[nodiscard]] std::expected<SpeakerProfileRepairPayload, SpeakerProfilePayloadError> decodeProfileRepairPayload(
    std::string_view json);

namespace SpeakerProfileRepair {

// The payload's entries whose name has a saved voice or an attestation.
std::map<std::string, std::string> enrollableMapping(const SpeakerProfileRepairPayload& payload,
                                                     const std::vector<std::string>& savedNames);
// Whether the voices hold this meeting's evidence exactly as the payload asks.
bool applied(const std::vector<StoredSpeaker>& voices, const SpeakerProfileRepairPayload& payload,
             const std::map<std::string, std::string>& enrollable);

// The sorted confirmed names whose saved voice still holds older samples from no meeting.
std::vector<std::string> legacyNames(const std::map<std::string, std::string>& mapping,
                                     const std::vector<StoredSpeaker>& voices);

// What a save writes into the queue and the evidence flag.
struct CommitPlan {
    std::map<std::string, std::string> payloadMapping;
    std::set<std::string> replaceClusterIDs;
    bool needsNewEvidence = false;
    friend bool operator==(const CommitPlan&, const CommitPlan&) = default;
};
CommitPlan planCommit(const std::string& slug, const std::map<std::string, std::string>& mapping,
                      const SpeakerNamingData& namingData, bool hasRun, const std::vector<StoredSpeaker>& voicesBefore,
                      bool needsNewEvidenceBefore);

// The voice list after putting back one meeting's share of `target` over `current`: the
// meeting's confirmations (and a legacy baseline the step changed) come from `target`; anything
// else changed since `replaced` was current stays, and a voice removed since stays removed.
// With `current` equal to `replaced` the answer is `target`.
std::vector<StoredSpeaker> restoredVoices(const std::vector<StoredSpeaker>& current,
                                          const std::vector<StoredSpeaker>& target,
                                          const std::vector<StoredSpeaker>& replaced, const std::string& slug);

}  // namespace SpeakerProfileRepair
