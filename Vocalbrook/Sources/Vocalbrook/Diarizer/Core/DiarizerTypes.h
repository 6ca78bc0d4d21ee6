#pragma once

#include <Vocalbrook/Shared/DiarizerError.h>
#include <Vocalbrook/Shared/MLModelError.h>
#include <Vocalbrook/Shared/UUID.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vocalbrook {

// One speaker turn. Every construction gets a fresh id; segments have no equality.
class TimedSpeakerSegment {
public:
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    const UUID& id() const noexcept { return m_id; }
    const std::string& speakerId() const noexcept { return m_speakerId; }
    const std::vector<float>& embedding() const noexcept { return m_embedding; }
    float startTimeSeconds() const noexcept { return m_startTimeSeconds; }
    float endTimeSeconds() const noexcept { return m_endTimeSeconds; }
    float qualityScore() const noexcept { return m_qualityScore; }
    float durationSeconds() const noexcept { return m_endTimeSeconds - m_startTimeSeconds; }

private:
    UUID m_id;
    std::string m_speakerId;
    std::vector<float> m_embedding;
    float m_startTimeSeconds;
    float m_endTimeSeconds;
    float m_qualityScore;
};

// The embedding of one local speaker in one segmentation window and the speaker it went to.
class ChunkEmbedding {
public:
    ChunkEmbedding(std::string speakerId, std::int64_t chunkIndex, std::int64_t speakerIndex, double startTimeSeconds,
                   double endTimeSeconds, std::vector<float> embedding256, std::vector<double> rho128);

    const std::string& speakerId() const noexcept { return m_speakerId; }
    std::int64_t chunkIndex() const noexcept { return m_chunkIndex; }
    std::int64_t speakerIndex() const noexcept { return m_speakerIndex; }
    double startTimeSeconds() const noexcept { return m_startTimeSeconds; }
    double endTimeSeconds() const noexcept { return m_endTimeSeconds; }
    const std::vector<float>& embedding256() const noexcept { return m_embedding256; }
    const std::vector<double>& rho128() const noexcept { return m_rho128; }

    // Every key is written; on reading every key is required and of its type (extra keys are ignored).
    nlohmann::json toJson() const;
    static std::expected<ChunkEmbedding, std::string> fromJson(const nlohmann::json& json);

private:
    std::string m_speakerId;
    std::int64_t m_chunkIndex;
    std::int64_t m_speakerIndex;
    double m_startTimeSeconds;
    double m_endTimeSeconds;
    std::vector<float> m_embedding256;
    std::vector<double> m_rho128;
};

// Stage durations of one run in seconds; the two totals are fixed at construction.
class PipelineTimings {
public:
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    double modelCompilationSeconds() const noexcept { return m_stages[0]; }
    double audioLoadingSeconds() const noexcept { return m_stages[1]; }
    double segmentationSeconds() const noexcept { return m_stages[2]; }
    double embeddingExtractionSeconds() const noexcept { return m_stages[3]; }
    double speakerClusteringSeconds() const noexcept { return m_stages[4]; }
    double postProcessingSeconds() const noexcept { return m_stages[5]; }
    double totalInferenceSeconds() const noexcept { return m_totalInferenceSeconds; }
    double totalProcessingSeconds() const noexcept { return m_totalProcessingSeconds; }

    // Display name → share of the total in percent; empty unless the total is above 0.
    std::map<std::string, double> stagePercentages() const;
    // The longest stage; ties and NaN keep the earlier one.
    std::string bottleneckStage() const;

    // Decoding keeps the stored totals as they are.
    nlohmann::json toJson() const;
    static std::expected<PipelineTimings, std::string> fromJson(const nlohmann::json& json);

private:
    PipelineTimings() = default;
    double m_stages[6]{};
    double m_totalInferenceSeconds = 0.0;
    double m_totalProcessingSeconds = 0.0;
};

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

struct DiarizerConfig {
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;  // carried only
    std::int64_t numClusters = -1;  // carried only
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    static DiarizerConfig defaults() { return {}; }
};

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0.0f;
    std::vector<std::string> issues;
    friend bool operator==(const AudioValidationResult&, const AudioValidationResult&) = default;
};

// What a step that runs a model reports: one of the diarizer's own cases, or the model layer's
// error of a prediction, passed on unchanged.
using DiarizationFailure = std::variant<DiarizerError, MLModelError>;
std::string userMessage(const DiarizationFailure& failure);

}  // namespace vocalbrook
