#include "Naming/Voices/SpeakerMatcher.h"

#include <algorithm>

std::optional<Embedding> SpeakerMatcher::meanEmbedding(std::span<const Embedding> embeddings)
{
    if (embeddings.empty() || embeddings.front().empty()) {
        return std::nullopt;
    }
    const std::size_t length = embeddings.front().size();
    Embedding sum(length, 0.0F);
    for (const Embedding& embedding : embeddings) {
        if (embedding.size() != length) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < length; ++i) {
            sum[i] += embedding[i];
        }
    }
    const auto count = static_cast<float>(embeddings.size());
    for (float& value : sum) {
        value /= count;
    }
    return sum;
}

std::optional<SpeakerMatcher::Centroid> SpeakerMatcher::updateCentroid(const std::optional<Embedding>& current,
                                                                       std::int64_t count, const Embedding& with)
{
    if (with.empty()) {
        return std::nullopt;
    }
    if (!current || current->empty()) {
        return Centroid {with, 1};
    }
    if (current->size() != with.size()) {
        return std::nullopt;
    }
    const auto weight = static_cast<float>(count);
    Embedding next(with.size());
    for (std::size_t i = 0; i < with.size(); ++i) {
        next[i] = ((*current)[i] * weight + with[i]) / (weight + 1.0F);
    }
    return Centroid {std::move(next), count + 1};
}

SpeakerMatcher::MergedCentroid SpeakerMatcher::mergeCentroids(const std::optional<Embedding>& a, std::int64_t aCount,
                                                              const std::optional<Embedding>& b, std::int64_t bCount)
{
    const std::int64_t total = aCount + bCount;
    if (a && b) {
        if (a->size() == b->size() && !a->empty()) {
            const auto divisor = static_cast<float>(total < 2 ? 1 : total);
            const float aWeight = static_cast<float>(aCount) / divisor;
            const float bWeight = static_cast<float>(bCount) / divisor;
            Embedding merged(a->size());
            for (std::size_t i = 0; i < a->size(); ++i) {
                merged[i] = (*a)[i] * aWeight + (*b)[i] * bWeight;
            }
            return {std::move(merged), total};
        }
        return {bCount > aCount ? b : a, total};
    }
    if (a) {
        return {a, total};
    }
    return {b, total};
}

std::optional<SpeakerVoiceBaseline> SpeakerMatcher::inferredBaseline(const StoredSpeaker& speaker)
{
    if (!speaker.confirmations.empty() || (speaker.embeddings.empty() && !speaker.centroid)) {
        return std::nullopt;
    }
    return SpeakerVoiceBaseline {speaker.embeddings, speaker.centroid, speaker.centroidSampleCount, speaker.lastUsed,
                                 speaker.useCount};
}

std::optional<StoredSpeaker> SpeakerMatcher::recomputedSpeaker(const std::string& name,
                                                               const std::optional<SpeakerVoiceBaseline>& baseline,
                                                               const std::vector<SpeakerConfirmation>& confirmations,
                                                               bool isSynthetic,
                                                               const std::optional<std::string>& personID)
{
    if (!baseline && confirmations.empty()) {
        return std::nullopt;
    }
    StoredSpeaker speaker;
    speaker.name = name;
    if (baseline) {
        speaker.embeddings = baseline->embeddings;
        speaker.centroid = baseline->centroid ? baseline->centroid : meanEmbedding(baseline->embeddings);
        speaker.centroidSampleCount = baseline->centroidSampleCount;
        if (speaker.centroidSampleCount == 0 && speaker.centroid) {
            speaker.centroidSampleCount = std::int64_t(baseline->embeddings.size());
        }
        speaker.lastUsed = baseline->lastUsed;
        speaker.useCount = baseline->useCount;
    }
    std::vector<const SpeakerConfirmation*> byTime;
    for (const SpeakerConfirmation& confirmation : confirmations) {
        byTime.push_back(&confirmation);
    }
    std::ranges::stable_sort(byTime, {}, [](const SpeakerConfirmation* c) { return c->createdAt; });
    for (const SpeakerConfirmation* confirmation : byTime) {
        speaker.embeddings.push_back(confirmation->embedding);
        if (speaker.embeddings.size() > maximumRecentSamples) {
            speaker.embeddings.erase(speaker.embeddings.begin(),
                                     speaker.embeddings.end() - std::ptrdiff_t(maximumRecentSamples));
        }
        if (confirmation->speakingTime >= minimumCentroidSpeech) {
            if (auto updated = updateCentroid(speaker.centroid, speaker.centroidSampleCount, confirmation->embedding)) {
                speaker.centroid = std::move(updated->centroid);
                speaker.centroidSampleCount = updated->count;
            }
        }
        if (!speaker.lastUsed || confirmation->createdAt > *speaker.lastUsed) {
            speaker.lastUsed = confirmation->createdAt;
        }
        speaker.useCount += 1;
    }
    speaker.isSynthetic = isSynthetic;
    speaker.legacyBaseline = baseline;
    speaker.confirmations = confirmations;
    speaker.personID = personID;
    return speaker;
}

std::vector<StoredSpeaker> SpeakerMatcher::removingConfirmations(const std::string& slug,
                                                                 std::span<const StoredSpeaker> speakers,
                                                                 const std::optional<std::set<std::string>>& clusterIDs,
                                                                 bool preserveEmptyProfiles)
{
    std::vector<StoredSpeaker> result;
    for (const StoredSpeaker& speaker : speakers) {
        std::vector<SpeakerConfirmation> kept;
        for (const SpeakerConfirmation& confirmation : speaker.confirmations) {
            const bool fromMeeting = confirmation.sourceMeetingSlug == slug;
            // An empty set names no cluster, so it removes nothing.
            const bool listed = !clusterIDs || clusterIDs->contains(confirmation.clusterID);
            if (!(fromMeeting && listed)) {
                kept.push_back(confirmation);
            }
        }
        const auto baseline = speaker.legacyBaseline ? speaker.legacyBaseline : inferredBaseline(speaker);
        if (auto rebuilt = recomputedSpeaker(speaker.name, baseline, kept, speaker.isSynthetic, speaker.personID)) {
            result.push_back(std::move(*rebuilt));
        } else if (preserveEmptyProfiles) {
            StoredSpeaker empty;
            empty.name = speaker.name;
            empty.isSynthetic = speaker.isSynthetic;
            empty.personID = speaker.personID;
            result.push_back(std::move(empty));
        }
    }
    return result;
}
