#include "SpeakerManager.h"

#include "SpeakerOperations.h"

#include "Vocalbrook/Diarizer/Offline/Utils/VDSPOperations.h"

#include <Vocalbrook/Shared/NumberText.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vocalbrook {

namespace {

constexpr std::int64_t kLargestId = std::numeric_limits<std::int64_t>::max();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

float speakerSumOfSquares(std::span<const float> values)
{
    float sum = 0.0f;
    for (const float value : values) sum += value * value;
    return sum;
}

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration)
{
}

std::optional<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& /*newName*/)
{
    if (embedding.size() != embeddingSize) {
        m_logger.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const SpeakerMatch closest = findClosestSpeaker(normalized);
    if (closest.id && closest.distance < limit) {
        updateExistingSpeaker(*closest.id, normalized, speechDuration, closest.distance);
        return getSpeaker(*closest.id);
    }
    if (speechDuration >= minSpeechDuration) return createSpeaker(normalized, speechDuration, closest.distance);
    m_logger.debug("Audio segment too short (" + numbertext::shortestFloat(speechDuration)
                   + "s) to create new speaker");
    return std::nullopt;
}

std::optional<Speaker> SpeakerManager::createSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float distance)
{
    // Seeded or upserted speakers may already hold the next numbers: never replace one of them.
    while (!m_idsExhausted && speakerDatabase.contains(std::to_string(m_nextSpeakerId))) {
        if (m_nextSpeakerId == kLargestId)
            m_idsExhausted = true;
        else
            ++m_nextSpeakerId;
    }
    if (m_idsExhausted) {
        m_logger.error("Cannot create a new speaker: every numeric speaker id is taken");
        return std::nullopt;
    }
    const std::int64_t number = m_nextSpeakerId;
    const std::string id = std::to_string(number);
    if (number == kLargestId)
        m_idsExhausted = true;
    else
        m_nextSpeakerId = number + 1;
    m_highestSpeakerId = std::max(m_highestSpeakerId, number);

    const SpeakerDate now = std::chrono::system_clock::now();
    Speaker speaker(id, "Speaker " + id, embedding, speechDuration, now, now, false);
    speaker.addRawEmbedding(RawEmbedding(UUID::make(), embedding, now));
    speakerDatabase.insert_or_assign(id, speaker);
    m_logger.info("Created new speaker " + id + " (distance to closest: " + numbertext::shortestFloat(distance) + ")");
    return speaker;
}

SpeakerManager::SpeakerMatch SpeakerManager::findClosestSpeaker(std::span<const float> embedding) const
{
    SpeakerMatch best{std::nullopt, kInfinity};
    for (const auto& [id, speaker] : speakerDatabase) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance < best.distance) best = {id, distance};
    }
    return best;
}

void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance)
{
    const auto found = speakerDatabase.find(speakerId);
    if (found == speakerDatabase.end()) {
        m_logger.error("Speaker " + speakerId + " not found in database");
        return;
    }
    Speaker& speaker = found->second;
    if (distance < embeddingThreshold) {
        if (!(speakerSumOfSquares(embedding) > Speaker::energyFloor)) return;
        speaker.updateMainEmbedding(duration, embedding, UUID::make(), 0.9f);
    } else {
        speaker.duration += duration;
        speaker.updatedAt = std::chrono::system_clock::now();
    }
}

SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                         std::optional<float> threshold) const
{
    const SpeakerMatch closest = findClosestSpeaker(embedding);
    if (closest.id && closest.distance <= threshold.value_or(speakerThreshold)) return closest;
    return {std::nullopt, kInfinity};
}

std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(std::span<const float> embedding,
                                                                                std::optional<float> threshold) const
{
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<std::pair<std::string, float>> matches;
    for (const auto& [id, speaker] : speakerDatabase) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= limit) matches.emplace_back(id, distance);
    }
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const
{
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase)
        if (predicate(speaker)) ids.push_back(id);
    return ids;
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent)
{
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    std::int64_t placedHighest = 0;
    for (const auto& speaker : speakers) {
        const std::string& id = speaker.id();
        if (speaker.currentEmbedding.size() != embeddingSize) {
            m_logger.warning("Skipping speaker " + id + " - invalid embedding size: "
                             + std::to_string(speaker.currentEmbedding.size()));
            continue;
        }
        const auto existing = speakerDatabase.find(id);
        if (existing == speakerDatabase.end()) {
            speakerDatabase.insert_or_assign(id, speaker);
        } else if (mode == SpeakerInitializationMode::skip) {
            m_logger.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
            continue;
        } else if (mode == SpeakerInitializationMode::merge) {
            if (existing->second.isPermanent && preserveIfPermanent) {
                m_logger.warning("Failed to merge Speaker " + id + " into Speaker " + existing->second.id()
                                 + " because the existing speaker is permanent. Skipping");
                continue;
            }
            m_logger.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
            existing->second.mergeWith(speaker, speaker.name);
        } else {
            if (existing->second.isPermanent && preserveIfPermanent) {
                m_logger.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                continue;
            }
            m_logger.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
            existing->second = speaker;
        }
        if (const auto number = numericSpeakerId(id)) placedHighest = std::max(placedHighest, *number);
        m_logger.info("Initialized known speaker: " + id + " with " + std::to_string(speaker.rawEmbeddings.size())
                      + " raw embeddings");
    }
    m_highestSpeakerId = placedHighest;
    m_idsExhausted = placedHighest == kLargestId;
    m_nextSpeakerId = m_idsExhausted ? kLargestId : placedHighest + 1;
    m_logger.info("Initialized with " + std::to_string(speakerDatabase.size()) + " known speakers, next ID will be: "
                  + std::to_string(static_cast<std::uint64_t>(placedHighest) + 1));
}

void SpeakerManager::reset(bool keepIfPermanent)
{
    if (!keepIfPermanent) {
        speakerDatabase.clear();
        m_highestSpeakerId = 0;
    } else {
        std::erase_if(speakerDatabase, [](const auto& entry) { return !entry.second.isPermanent; });
        m_highestSpeakerId = 0;
        for (const auto& [id, speaker] : speakerDatabase)
            if (const auto number = numericSpeakerId(id)) m_highestSpeakerId = std::max(m_highestSpeakerId, *number);
    }
    m_idsExhausted = m_highestSpeakerId == kLargestId;
    m_nextSpeakerId = m_idsExhausted ? kLargestId : m_highestSpeakerId + 1;
    m_logger.info("Speaker database reset");
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id)
{
    const auto found = speakerDatabase.find(id);
    if (found == speakerDatabase.end()) {
        m_logger.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    m_logger.info("Marking speaker " + id + " as permanent.");
    found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id)
{
    const auto found = speakerDatabase.find(id);
    if (found == speakerDatabase.end()) {
        m_logger.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    m_logger.info("Revoking permanence from speaker " + id + ".");
    found->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags()
{
    for (auto& [id, speaker] : speakerDatabase) speaker.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent)
{
    if (source == destination) return;
    const auto from = speakerDatabase.find(source);
    const auto into = speakerDatabase.find(destination);
    if (from == speakerDatabase.end() || into == speakerDatabase.end()) return;
    if (stopIfPermanent && from->second.isPermanent) return;
    into->second.mergeWith(from->second, mergedName);
    speakerDatabase.erase(from);
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const
{
    std::vector<MergeablePair> pairs;
    if (speakerDatabase.empty()) return pairs;
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<std::string> ids;
    for (const auto& entry : speakerDatabase) ids.push_back(entry.first);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto first = speakerDatabase.find(ids[i]);
        if (first == speakerDatabase.end()) {
            m_logger.error("ID " + ids[i] + " not found in speakerDatabase");
            continue;
        }
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            const auto second = speakerDatabase.find(ids[j]);
            if (second == speakerDatabase.end()) {
                m_logger.error("ID " + ids[j] + " not found in speakerDatabase");
                continue;
            }
            const Speaker& s1 = first->second;
            const Speaker& s2 = second->second;
            if (excludeIfBothPermanent && s1.isPermanent && s2.isPermanent) {
                m_logger.info("findMergeablePairs: Skipping " + s1.id() + " and " + s2.id() + " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(s1.currentEmbedding, s2.currentEmbedding) < limit) {
                if (s2.isPermanent)
                    pairs.push_back({s1.id(), s2.id()});
                else
                    pairs.push_back({s2.id(), s1.id()});
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent)
{
    const auto found = speakerDatabase.find(id);
    if (keepIfPermanent && found != speakerDatabase.end() && found->second.isPermanent) {
        m_logger.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (found == speakerDatabase.end()) {
        m_logger.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase.erase(found);
    m_logger.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent)
{
    const auto snapshot = speakerDatabase;
    for (const auto& [id, speaker] : snapshot) {
        if (!(speaker.updatedAt < since) || (keepIfPermanent && speaker.isPermanent)) continue;
        speakerDatabase.erase(id);
        m_logger.info("Removing speaker " + id + " due to inactivity");
    }
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent)
{
    const auto cutoff = std::chrono::system_clock::now()
        - std::chrono::duration_cast<SpeakerDate::duration>(std::chrono::duration<double>(seconds));
    removeSpeakersInactive(cutoff, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const Predicate& predicate, bool keepIfPermanent)
{
    const auto snapshot = speakerDatabase;
    std::vector<std::string> chosen;
    for (const auto& [id, speaker] : snapshot)
        if (predicate(speaker)) chosen.push_back(id);
    for (const auto& id : chosen) {
        if (keepIfPermanent && snapshot.at(id).isPermanent) continue;
        speakerDatabase.erase(id);
        m_logger.info("Removing speaker " + id + " based on predicate");
    }
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker)
{
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                                   std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt,
                                   bool isPermanent)
{
    const SpeakerDate now = std::chrono::system_clock::now();
    const auto found = speakerDatabase.find(id);
    if (found != speakerDatabase.end()) {
        Speaker& speaker = found->second;
        speaker.currentEmbedding = currentEmbedding;
        speaker.duration = duration;
        speaker.rawEmbeddings = std::move(rawEmbeddings);
        speaker.updateCount = updateCount;
        speaker.updatedAt = updatedAt.value_or(now);
        if (name) speaker.name = *name;
        if (isPermanent) speaker.isPermanent = true;
        m_logger.info("Updated existing speaker: " + id);
        return;
    }
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
                    isPermanent);
    speaker.rawEmbeddings = std::move(rawEmbeddings);
    speaker.updateCount = updateCount;
    speakerDatabase.insert_or_assign(id, std::move(speaker));
    if (const auto number = numericSpeakerId(id)) raiseCounters(*number);
    m_logger.info("Inserted new speaker: " + id);
}

void SpeakerManager::raiseCounters(std::int64_t placed)
{
    m_highestSpeakerId = std::max(m_highestSpeakerId, placed);
    if (placed == kLargestId)
        m_idsExhausted = true;
    else
        m_nextSpeakerId = std::max(m_nextSpeakerId, placed + 1);
}

std::vector<std::string> SpeakerManager::speakerIds() const
{
    // std::string compares as unsigned bytes, which for UTF-8 is code-point order: the map's own.
    std::vector<std::string> ids;
    for (const auto& entry : speakerDatabase) ids.push_back(entry.first);
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const
{
    std::vector<std::string> ids;
    for (const auto& id : speakerIds())
        if (speakerDatabase.at(id).isPermanent) ids.push_back(id);
    return ids;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const
{
    std::vector<Speaker> speakers;
    for (const auto& entry : speakerDatabase) speakers.push_back(entry.second);
    return speakers;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const
{
    const auto found = speakerDatabase.find(id);
    if (found == speakerDatabase.end()) return std::nullopt;
    return found->second;
}

bool SpeakerManager::reassignSegment(const UUID& segmentId, const std::string& from, const std::string& to)
{
    const auto source = speakerDatabase.find(from);
    const auto destination = speakerDatabase.find(to);
    if (source == speakerDatabase.end() || destination == speakerDatabase.end()) {
        m_logger.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    // A move onto the same speaker would only duplicate the entry.
    if (from == to) {
        m_logger.warning("Segment " + segmentId.uuidString() + " already belongs to speaker " + from);
        return false;
    }
    auto& raws = source->second.rawEmbeddings;
    const auto found = std::find_if(raws.begin(), raws.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == raws.end()) {
        m_logger.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    RawEmbedding moved = *found;
    raws.erase(found);
    destination->second.rawEmbeddings.push_back(std::move(moved));
    m_logger.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

std::vector<std::string> SpeakerManager::getCurrentSpeakerNames() const
{
    return speakerIds();
}

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const
{
    if (speakerDatabase.empty()) return {};
    GlobalStats stats;
    std::int64_t totalUpdates = 0;
    for (const auto& [id, speaker] : speakerDatabase) {
        ++stats.totalSpeakers;
        stats.totalDuration += speaker.duration;
        totalUpdates += speaker.updateCount;
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    const float ratio = static_cast<float>(totalUpdates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
    stats.averageConfidence = std::min(ratio, 1.0f);
    m_logger.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers)
                  + ", Duration: " + numbertext::fixed(stats.totalDuration, 1)
                  + "s, Avg confidence: " + numbertext::fixed(ratio, 2)
                  + ", With history: " + std::to_string(stats.speakersWithHistory));
    return stats;
}

}  // namespace vocalbrook
