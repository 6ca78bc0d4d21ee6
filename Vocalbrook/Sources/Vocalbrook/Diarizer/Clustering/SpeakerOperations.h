#pragma once

#include "SpeakerTypes.h"

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vocalbrook {

// Stateless operations on speaker embeddings and records; messages go to the "SpeakerUtilities" logger.
namespace SpeakerUtilities {

inline constexpr float veryHighConfidenceDistance = 0.2f;
inline constexpr float minimumEmbeddingMagnitude = 0.1f;
inline constexpr std::size_t historyCapacity = 50;

struct AssignmentConfig {
    float maxDistanceForAssignment = 0.65f;
    float maxDistanceForUpdate = 0.45f;
    float minSpeakerDuration = 4.0f;
    float minSegmentDuration = 1.0f;

    static constexpr AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
    static constexpr AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
    // The desktop preset.
    static constexpr AssignmentConfig current() { return macOS(); }
};

struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    float confidence = 0.0f;
    std::string reason;
    friend bool operator==(const AssignmentDecision&, const AssignmentDecision&) = default;
};

struct SpeakerCreationParams {
    std::string id;
    std::string name;
    float duration = 0.0f;
    std::vector<float> embedding;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;

    // Without a name: "Speaker " + id.
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                          SpeakerDate createdAt, SpeakerDate updatedAt);
};

struct SpeakerCreationFailure {
    std::string reason;
};
using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0.0f;
    bool shouldRecalculate = false;
};

struct ClosestSpeaker {
    std::optional<Speaker> speaker;
    float distance = 0.0f;
};

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate = false;
};

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate = false;
};

struct SpeakerMerge {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration = 0.0f;
    std::optional<std::vector<float>> newMainEmbedding;
};

// 1 − cosine similarity in [0, 2]; +∞ for empty or unequal lengths and for a zero vector.
float cosineDistance(std::span<const float> a, std::span<const float> b);
bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
// Strictly nearer wins, so the earlier of equally distant candidates is kept.
ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, std::span<const Speaker> candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config);
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config);
std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                                  float alpha);
// `maxCapacity` must be at least 1.
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list, const UUID& segmentId,
                                                    std::span<const float> embedding, SpeakerDate timestamp,
                                                    std::size_t maxCapacity);
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const UUID& segmentId);
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            std::span<const float> segmentEmbedding,
                                                            const UUID& segmentId, float alpha,
                                                            float minSegmentDuration);
SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                           std::size_t maxCapacity);
// Mean of the embeddings as long as the first (others skipped), at unit length.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace SpeakerUtilities

}  // namespace vocalbrook
