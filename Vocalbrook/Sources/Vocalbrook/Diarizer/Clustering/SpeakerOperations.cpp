#include "SpeakerOperations.h"

#include "Vocalbrook/Diarizer/Offline/Utils/VDSPOperations.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace vocalbrook::SpeakerUtilities {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

}  // namespace

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, SpeakerDate createdAt,
                                             SpeakerDate updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt), updatedAt(updatedAt)
{
    this->name = name ? std::move(*name) : "Speaker " + this->id;
}

float cosineDistance(std::span<const float> a, std::span<const float> b)
{
    if (a.empty() || a.size() != b.size()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count="
                       + std::to_string(b.size()));
        return kInfinity;
    }
    float dot = 0.0f;
    float squaresA = 0.0f;
    float squaresB = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        squaresA += a[i] * a[i];
        squaresB += b[i] * b[i];
    }
    if (!(squaresA > 0) || !(squaresB > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return kInfinity;
    }
    const bool unitLength = std::abs(squaresA - 1) <= 0.001f && std::abs(squaresB - 1) <= 0.001f;
    const float similarity = unitLength ? dot : dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
    if (similarity <= -1) return 2.0f;
    return 1 - std::min(similarity, 1.0f);
}

bool validateEmbedding(std::span<const float> embedding, float minMagnitude)
{
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    float squares = 0.0f;
    for (const float value : embedding) squares += value * value;
    const float magnitude = std::sqrt(squares);
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + numbertext::shortestFloat(magnitude));
        return false;
    }
    for (const float value : embedding) {
        if (!std::isfinite(value)) {
            logger().error("Embedding contains NaN or Inf");
            return false;
        }
    }
    return true;
}

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config)
{
    const float confidence = 1 - distance;
    if (distance < veryHighConfidenceDistance)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration)
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    return {false, false, confidence,
            distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, std::span<const Speaker> candidates)
{
    ClosestSpeaker best{std::nullopt, kInfinity};
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        if (distance < best.distance) best = {candidate, distance};
    }
    return best;
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config)
{
    if (duration < config.minSpeakerDuration)
        return SpeakerCreationFailure{"Duration " + numbertext::shortestFloat(duration) + " < minimum "
                                      + numbertext::shortestFloat(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, minimumEmbeddingMagnitude))
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    const SpeakerDate now = std::chrono::system_clock::now();
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config)
{
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt, false);
}

std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                                  float alpha)
{
    if (current.empty() || current.size() != newEmbedding.size()
        || !validateEmbedding(newEmbedding, minimumEmbeddingMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const auto c = VDSPOperations::l2Normalize(current);
    const auto n = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) blended[i] = alpha * c[i] + (1 - alpha) * n[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list, const UUID& segmentId,
                                                    std::span<const float> embedding, SpeakerDate timestamp,
                                                    std::size_t maxCapacity)
{
    if (!validateEmbedding(embedding, minimumEmbeddingMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    RawEmbeddingAddition result{list, false};
    if (!result.updated.empty() && result.updated.size() >= maxCapacity) result.updated.erase(result.updated.begin());
    result.updated.emplace_back(segmentId, std::vector<float>(embedding.begin(), embedding.end()), timestamp);
    result.shouldRecalculate = result.updated.size() > 2;
    return result;
}

RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const UUID& segmentId)
{
    RawEmbeddingRemoval result{list, std::nullopt, false};
    const auto found = std::find_if(result.updated.begin(), result.updated.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == result.updated.end()) return result;
    result.removed = *found;
    result.updated.erase(found);
    result.shouldRecalculate = !result.updated.empty();
    return result;
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            std::span<const float> segmentEmbedding,
                                                            const UUID& segmentId, float alpha,
                                                            float minSegmentDuration)
{
    if (segmentDuration < minSegmentDuration) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, minimumEmbeddingMagnitude)) return std::nullopt;
    const auto normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    auto added = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, std::chrono::system_clock::now(),
                                 historyCapacity);
    if (!added) return std::nullopt;
    SpeakerUpdateResult result;
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalized, alpha);
    result.updatedRawEmbeddings = std::move(added->updated);
    result.updatedDuration = currentDuration + segmentDuration;
    result.shouldRecalculate = added->shouldRecalculate;
    return result;
}

SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                           std::size_t maxCapacity)
{
    SpeakerMerge result;
    result.mergedRaw = speaker1Raw;
    result.mergedRaw.insert(result.mergedRaw.end(), speaker2Raw.begin(), speaker2Raw.end());
    if (result.mergedRaw.size() > maxCapacity) {
        std::stable_sort(result.mergedRaw.begin(), result.mergedRaw.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        result.mergedRaw.erase(result.mergedRaw.begin() + static_cast<std::ptrdiff_t>(maxCapacity),
                               result.mergedRaw.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(result.mergedRaw.size());
    for (const auto& raw : result.mergedRaw) embeddings.push_back(raw.embedding);
    result.newMainEmbedding = averageEmbeddings(embeddings);
    result.mergedDuration = speaker1Duration + speaker2Duration;
    return result;
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings)
{
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t length = embeddings.front().size();
    std::vector<float> sum(length, 0.0f);
    float count = 0.0f;
    for (const auto& embedding : embeddings) {
        if (embedding.size() != length) continue;
        for (std::size_t i = 0; i < length; ++i) sum[i] += embedding[i];
        count += 1.0f;
    }
    for (float& value : sum) value /= count;
    return VDSPOperations::l2Normalize(sum);
}

}  // namespace vocalbrook::SpeakerUtilities
