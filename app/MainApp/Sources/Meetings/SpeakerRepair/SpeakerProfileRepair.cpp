#include "Meetings/SpeakerRepair/SpeakerProfileRepair.h"

#include "Naming/Voices/SpeakerMatcher.h"
#include "Naming/Voices/SpeakerPseudonym.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

std::unexpected<SpeakerProfilePayloadError> failure(std::string detail)
{
    return std::unexpected(SpeakerProfilePayloadError {std::move(detail)});
}

}  // namespace

std::expected<std::string, SpeakerProfilePayloadError> encodeProfileRepairPayload(const SpeakerProfileRepairPayload& payload)
{
    nlohmann::json document = nlohmann::json::object();
    document["mapping"] = nlohmann::json::object();
    for (const auto& [key, name] : payload.mapping) {
        document["mapping"][key] = name;
    }
    document["embeddings"] = nlohmann::json::object();
    for (const auto& [key, values] : payload.embeddings) {
        auto encoded = voicejson::encodeVector(values);
        if (!encoded) {
            return failure("embeddings");
        }
        document["embeddings"][key] = std::move(*encoded);
    }
    document["speakingTimes"] = nlohmann::json::object();
    for (const auto& [key, seconds] : payload.speakingTimes) {
        if (!std::isfinite(seconds)) {
            return failure("speakingTimes");
        }
        document["speakingTimes"][key] = seconds;
    }
    document["sourceMeetingSlug"] = payload.sourceMeetingSlug;
    if (payload.replaceClusterIDs) {
        document["replaceClusterIDs"] = nlohmann::json::array();
        for (const auto& key : *payload.replaceClusterIDs) {
            document["replaceClusterIDs"].push_back(key);
        }
    }
    document["replaceLegacyBaseline"] = payload.replaceLegacyBaseline;
    if (payload.authorities) {
        document["authorities"] = nlohmann::json::object();
        for (const auto& [name, record] : *payload.authorities) {
            auto encoded = encodeAuthorityRecord(record);
            if (!encoded) {
                return failure("authorities");
            }
            document["authorities"][name] = std::move(*encoded);
        }
    }
    auto text = voicejson::dump(document);
    if (!text) {
        return failure("payload");
    }
    return std::move(*text);
}

std::expected<SpeakerProfileRepairPayload, SpeakerProfilePayloadError> decodeProfileRepairPayload(std::string_view json)
{
    auto parsed = voicejson::parse(json);
    if (!parsed || !parsed->is_object()) {
        return failure("payload");
    }
    const nlohmann::json& document = *parsed;
    SpeakerProfileRepairPayload payload;
    const auto object = [&](const char* key) -> const nlohmann::json* {
        const auto found = document.find(key);
        return found != document.end() && found->is_object() ? &*found : nullptr;
    };
    const auto* mapping = object("mapping");
    const auto* embeddings = object("embeddings");
    const auto* times = object("speakingTimes");
    const auto slug = document.find("sourceMeetingSlug");
    const auto legacy = document.find("replaceLegacyBaseline");
    if (!mapping || !embeddings || !times || slug == document.end() || !slug->is_string() || legacy == document.end()
        || !legacy->is_boolean()) {
        return failure("required key");
    }
    for (const auto& [key, name] : mapping->items()) {
        if (!name.is_string()) {
            return failure("mapping");
        }
        payload.mapping[key] = name.get<std::string>();
    }
    for (const auto& [key, values] : embeddings->items()) {
        auto decoded = voicejson::decodeVector(values, "embeddings");
        if (!decoded) {
            return failure("embeddings");
        }
        payload.embeddings[key] = std::move(*decoded);
    }
    for (const auto& [key, seconds] : times->items()) {
        if (!seconds.is_number()) {
            return failure("speakingTimes");
        }
        payload.speakingTimes[key] = seconds.get<double>();
    }
    payload.sourceMeetingSlug = slug->get<std::string>();
    payload.replaceLegacyBaseline = legacy->get<bool>();
    if (const auto clusters = document.find("replaceClusterIDs"); clusters != document.end()) {
        if (!clusters->is_array()) {
            return failure("replaceClusterIDs");
        }
        std::set<std::string> keys;
        for (const auto& key : *clusters) {
            if (!key.is_string()) {
                return failure("replaceClusterIDs");
            }
            keys.insert(key.get<std::string>());
        }
        payload.replaceClusterIDs = std::move(keys);
    }
    if (const auto authorities = document.find("authorities"); authorities != document.end()) {
        auto decoded = decodeAuthorityRecords(*authorities);
        if (!decoded) {
            return failure("authorities");
        }
        payload.authorities = std::move(*decoded);
    }
    return payload;
}

namespace SpeakerProfileRepair {

std::map<std::string, std::string> enrollableMapping(const SpeakerProfileRepairPayload& payload,
                                                     const std::vector<std::string>& savedNames)
{
    std::set<std::string> known(savedNames.begin(), savedNames.end());
    if (payload.authorities) {
        for (const auto& [name, record] : *payload.authorities) {
            known.insert(name);
        }
    }
    std::map<std::string, std::string> enrollable;
    for (const auto& [key, name] : payload.mapping) {
        if (known.contains(name)) {
            enrollable[key] = name;
        }
    }
    return enrollable;
}

bool applied(const std::vector<StoredSpeaker>& voices, const SpeakerProfileRepairPayload& payload,
             const std::map<std::string, std::string>& enrollable)
{
    std::set<std::string> enrollableNames;
    for (const auto& [key, name] : enrollable) {
        enrollableNames.insert(name);
    }
    std::map<std::string, std::vector<std::string>> holders;  // speaker key → voice names
    for (const auto& voice : voices) {
        bool claims = false;
        for (const auto& confirmation : voice.confirmations) {
            if (confirmation.sourceMeetingSlug == payload.sourceMeetingSlug) {
                claims = true;
                holders[confirmation.clusterID].push_back(voice.name);
            }
        }
        if (claims && !enrollableNames.contains(voice.name)) {
            return false;
        }
    }
    if (!payload.replaceClusterIDs) {
        return true;
    }
    for (const auto& key : *payload.replaceClusterIDs) {
        const auto found = holders.find(key);
        const std::vector<std::string> held = found == holders.end() ? std::vector<std::string> {} : found->second;
        const auto named = enrollable.find(key);
        const std::vector<std::string> expected = named == enrollable.end() ? std::vector<std::string> {}
                                                                             : std::vector {named->second};
        if (held != expected) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> legacyNames(const std::map<std::string, std::string>& mapping,
                                     const std::vector<StoredSpeaker>& voices)
{
    std::set<std::string> names;
    for (const auto& [key, name] : mapping) {
        if (!SpeakerPseudonym::isPseudonym(name)) {
            names.insert(name);
        }
    }
    std::set<std::string> legacy;
    for (const auto& voice : voices) {
        if (voice.legacyBaseline && names.contains(voice.name)) {
            legacy.insert(voice.name);
        }
    }
    return {legacy.begin(), legacy.end()};
}

CommitPlan planCommit(const std::string& slug, const std::map<std::string, std::string>& mapping,
                      const SpeakerNamingData& namingData, bool hasRun, const std::vector<StoredSpeaker>& voicesBefore,
                      bool needsNewEvidenceBefore)
{
    CommitPlan plan;
    for (const auto& [key, name] : mapping) {
        const auto earlier = namingData.mapping.find(key);
        if (SpeakerPseudonym::isPseudonym(name) || name == key
            || (earlier != namingData.mapping.end() && earlier->second == name) || !namingData.embeddings.contains(key)) {
            continue;
        }
        plan.payloadMapping[key] = name;
    }
    std::map<std::string, std::string> prior;  // cluster → the voice that holds its confirmation
    for (const auto& voice : voicesBefore) {
        for (const auto& confirmation : voice.confirmations) {
            if (confirmation.sourceMeetingSlug == slug) {
                prior[confirmation.clusterID] = voice.name;
            }
        }
    }
    std::set<std::string> changed;
    for (const auto& [cluster, confirmedName] : prior) {
        std::optional<std::string> newName;
        if (const auto found = mapping.find(cluster); found != mapping.end()) {
            newName = found->second;
        } else if (!hasRun) {
            if (const auto byName = mapping.find(confirmedName); byName != mapping.end()) {
                newName = byName->second;
            }
        }
        if (newName && *newName != confirmedName) {
            changed.insert(cluster);
        }
    }
    for (const auto& [key, name] : plan.payloadMapping) {
        plan.replaceClusterIDs.insert(key);
    }
    plan.replaceClusterIDs.insert(changed.begin(), changed.end());
    plan.needsNewEvidence = needsNewEvidenceBefore
                            || std::ranges::any_of(changed, [&](const std::string& cluster) {
                                   return !plan.payloadMapping.contains(cluster);
                               })
                            || (!hasRun && !prior.empty() && mapping != namingData.mapping);
    return plan;
}

namespace {

std::map<std::string, const StoredSpeaker*> byName(const std::vector<StoredSpeaker>& voices)
{
    std::map<std::string, const StoredSpeaker*> out;
    for (const auto& voice : voices) {
        out.try_emplace(voice.name, &voice);
    }
    return out;
}

std::vector<SpeakerConfirmation> meetingShare(const StoredSpeaker* voice, const std::string& slug)
{
    std::vector<SpeakerConfirmation> share;
    if (voice) {
        std::ranges::copy_if(voice->confirmations, std::back_inserter(share),
                             [&](const SpeakerConfirmation& c) { return c.sourceMeetingSlug == slug; });
    }
    return share;
}

// Equal in all but the person: a restore that brought a voice back gave it a new person.
bool sameVoice(const StoredSpeaker& a, const StoredSpeaker& b)
{
    const auto content = [](const StoredSpeaker& v) {
        return std::tie(v.name, v.embeddings, v.centroid, v.centroidSampleCount, v.lastUsed, v.useCount, v.isSynthetic,
                        v.legacyBaseline, v.confirmations);
    };
    return content(a) == content(b);
}

}  // namespace

std::vector<StoredSpeaker> restoredVoices(const std::vector<StoredSpeaker>& current,
                                          const std::vector<StoredSpeaker>& target,
                                          const std::vector<StoredSpeaker>& replaced, const std::string& slug)
{
    const auto targets = byName(target);
    const auto replacedVoices = byName(replaced);
    const auto find = [](const auto& map, const std::string& name) -> const StoredSpeaker* {
        const auto found = map.find(name);
        return found == map.end() ? nullptr : found->second;
    };

    std::vector<StoredSpeaker> out;
    std::set<std::string> seen;
    for (const auto& voice : current) {
        seen.insert(voice.name);
        const StoredSpeaker* wanted = find(targets, voice.name);
        const StoredSpeaker* before = find(replacedVoices, voice.name);
        if (before && sameVoice(*before, voice)) {
            // Untouched since the step: the target's voice as it was, or none when the step made it.
            if (wanted) {
                out.push_back(*wanted);
                if (before->personID != voice.personID) {
                    out.back().personID = voice.personID;  // its person was minted anew since: the live one
                }
            }
            continue;
        }
        std::vector<SpeakerConfirmation> confirmations;
        std::ranges::copy_if(voice.confirmations, std::back_inserter(confirmations),
                             [&](const SpeakerConfirmation& c) { return c.sourceMeetingSlug != slug; });
        const auto share = meetingShare(wanted, slug);
        confirmations.insert(confirmations.end(), share.begin(), share.end());
        std::optional<SpeakerVoiceBaseline> baseline = voice.legacyBaseline;
        if (wanted && before && wanted->legacyBaseline != before->legacyBaseline) {
            baseline = wanted->legacyBaseline;
        }
        if (confirmations == voice.confirmations && baseline == voice.legacyBaseline) {
            out.push_back(voice);
            continue;
        }
        auto rebuilt = SpeakerMatcher::recomputedSpeaker(voice.name, baseline, confirmations, voice.isSynthetic,
                                                         voice.personID);
        if (rebuilt) {
            rebuilt->lastUsed = voice.lastUsed;
            rebuilt->useCount = voice.useCount;
            out.push_back(std::move(*rebuilt));
        } else {
            StoredSpeaker emptied = voice;
            emptied.confirmations = std::move(confirmations);
            emptied.legacyBaseline = baseline;
            out.push_back(std::move(emptied));
        }
    }
    for (const auto& voice : target) {
        // A voice the step removed comes back; one removed since the step stays removed.
        if (!seen.contains(voice.name) && !find(replacedVoices, voice.name)) {
            out.push_back(voice);
        }
    }
    // The target's order first, then the voices it does not know.
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < target.size(); ++i) {
        rank.try_emplace(target[i].name, i);
    }
    std::ranges::stable_sort(out, {}, [&](const StoredSpeaker& voice) {
        const auto found = rank.find(voice.name);
        return found == rank.end() ? target.size() : found->second;
    });
    return out;
}

}  // namespace SpeakerProfileRepair
