#pragma once

#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/DiarizerError.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/MLModelError.h>

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vocalbrook {

// The offline diarizer's failure type. Every case but noSpeechDetected carries a message that the
// description puts after its fixed prefix.
struct OfflineDiarizationError {
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected,
    };

    Kind kind = Kind::processingFailed;
    std::string message;

    static OfflineDiarizationError modelNotLoaded(std::string m) { return {Kind::modelNotLoaded, std::move(m)}; }
    static OfflineDiarizationError invalidConfiguration(std::string m)
    {
        return {Kind::invalidConfiguration, std::move(m)};
    }
    static OfflineDiarizationError invalidBatchSize(std::string m) { return {Kind::invalidBatchSize, std::move(m)}; }
    static OfflineDiarizationError processingFailed(std::string m) { return {Kind::processingFailed, std::move(m)}; }
    static OfflineDiarizationError exportFailed(std::string m) { return {Kind::exportFailed, std::move(m)}; }
    static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

    std::string userMessage() const;
    friend bool operator==(const OfflineDiarizationError&, const OfflineDiarizationError&) = default;
};

std::string_view toString(OfflineDiarizationError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, OfflineDiarizationError::Kind kind);

// A run that stopped because its stop token was triggered.
struct CancellationError {
    std::string userMessage() const { return "The operation was cancelled."; }
    friend bool operator==(const CancellationError&, const CancellationError&) = default;
};

// What an offline stage that runs models or reads audio reports: its own case, or the memory
// service's, the model layer's, the audio source's or the model hub's error passed on unchanged, or a
// cancellation.
using OfflineDiarizationFailure = std::variant<OfflineDiarizationError, DiarizerError, MLModelError, AudioSourceError,
                                               CancellationError, DownloadError>;
std::string userMessage(const OfflineDiarizationFailure& failure);

// Whether the extractor may reuse a local speaker's previous embedding when its mask barely changed.
struct EmbeddingSkipStrategy {
    enum class Kind { none, maskSimilarity };
    Kind kind = Kind::none;
    float threshold = 0.0f;  // maskSimilarity

    static EmbeddingSkipStrategy none() { return {}; }
    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    friend bool operator==(const EmbeddingSkipStrategy&, const EmbeddingSkipStrategy&) = default;
};

// Every setting of the offline diarizer, grouped by stage; plain values copied into each stage.
struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;

        static Segmentation community() { return {}; }
        friend bool operator==(const Segmentation&, const Segmentation&) = default;
    };
    struct Embedding {
        std::int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy;

        static Embedding community() { return {}; }
        friend bool operator==(const Embedding&, const Embedding&) = default;
    };
    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;
        bool constrainedAssignment = true;

        static Clustering community() { return {}; }
        friend bool operator==(const Clustering&, const Clustering&) = default;
    };
    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx community() { return {}; }
        friend bool operator==(const VBx&, const VBx&) = default;
    };
    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static PostProcessing community() { return {}; }
        friend bool operator==(const PostProcessing&, const PostProcessing&) = default;
    };
    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static ZeroVoteReembed disabled() { return {}; }
        friend bool operator==(const ZeroVoteReembed&, const ZeroVoteReembed&) = default;
    };
    struct Export {
        std::optional<std::string> embeddingsPath;

        static Export none() { return {}; }
        friend bool operator==(const Export&, const Export&) = default;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export exportSettings;  // `export` is a keyword
    bool exposeChunkEmbeddings = false;

    // `default` is a keyword too.
    static OfflineDiarizerConfig defaults() { return {}; }

    // The nineteen flat values in order; the speaker counts stay absent, constrained assignment on,
    // zero-vote re-embedding off at 0.4 s, chunk embeddings not exposed.
    static OfflineDiarizerConfig flat(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                      std::int64_t sampleRate, double segmentationStepRatio,
                                      std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                      EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration,
                                      double minGapDuration, bool exclusiveSegments, float speechOnsetThreshold,
                                      float speechOffsetThreshold, double segmentationMinDurationOn,
                                      double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                                      double convergenceTolerance, std::optional<std::string> embeddingExportPath);

    // Flat accessors, each onto exactly one nested field.
    double clusteringThreshold() const { return clustering.threshold; }
    void setClusteringThreshold(double v) { clustering.threshold = v; }
    double Fa() const { return clustering.warmStartFa; }
    void setFa(double v) { clustering.warmStartFa = v; }
    double Fb() const { return clustering.warmStartFb; }
    void setFb(double v) { clustering.warmStartFb = v; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    void setWindowDuration(double v) { segmentation.windowDurationSeconds = v; }
    std::int64_t sampleRate() const { return segmentation.sampleRate; }
    void setSampleRate(std::int64_t v) { segmentation.sampleRate = v; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    void setSegmentationStepRatio(double v) { segmentation.stepRatio = v; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    void setSegmentationMinDurationOn(double v) { segmentation.minDurationOn = v; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    void setSegmentationMinDurationOff(double v) { segmentation.minDurationOff = v; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    void setSpeechOnsetThreshold(float v) { segmentation.speechOnsetThreshold = v; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    void setSpeechOffsetThreshold(float v) { segmentation.speechOffsetThreshold = v; }
    std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
    void setEmbeddingBatchSize(std::int64_t v) { embedding.batchSize = v; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    void setEmbeddingExcludeOverlap(bool v) { embedding.excludeOverlap = v; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    void setEmbeddingSkipStrategy(EmbeddingSkipStrategy v) { embedding.skipStrategy = v; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    void setMinSegmentDuration(double v) { embedding.minSegmentDurationSeconds = v; }
    std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
    void setMaxVBxIterations(std::int64_t v) { vbx.maxIterations = v; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    void setConvergenceTolerance(double v) { vbx.convergenceTolerance = v; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    void setMinGapDuration(double v) { postProcessing.minGapDurationSeconds = v; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    void setExclusiveSegments(bool v) { postProcessing.exclusiveSegments = v; }
    const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }
    void setEmbeddingExportPath(std::optional<std::string> v) { exportSettings.embeddingsPath = std::move(v); }

    // trunc(window × rate), and max(1, trunc(stepRatio × samplesPerWindow)).
    std::int64_t samplesPerWindow() const;
    std::int64_t samplesPerStep() const;

    // The first broken rule, in a fixed order; NaN breaks every rule it meets.
    std::expected<void, OfflineDiarizationError> validate() const;

    // Copies with the speaker counts replaced; the values are not tested here.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
    OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    friend bool operator==(const OfflineDiarizerConfig&, const OfflineDiarizerConfig&) = default;
};

// One analysis window of the segmentation, handed on while segmentation still runs.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0.0;
    double frameDuration = 0.0;
    std::vector<std::vector<float>> logProbs;        // [frame][powerset class]
    std::vector<std::vector<float>> speakerWeights;  // [frame][local speaker]
};

// The whole segmentation of a recording, window by window.
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;
    std::vector<std::vector<std::vector<float>>> speakerWeights;
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;
    double frameDuration = 0.0;
};

// The embedding of one local speaker of one window.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;  // inclusive
    std::vector<float> frameWeights;
    double startTime = 0.0;
    double endTime = 0.0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

// VBx refinement, possibly re-clustered to meet a speaker count.
struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma;
    std::vector<double> pi;
    std::vector<std::vector<std::int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
    std::int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;

    // Speakers whose prior is above the epsilon (numClusters when pi is empty).
    std::int64_t activeClusterCount() const;
    // Distinct arg-max columns of gamma (first of equal maxima); the active count without any.
    std::int64_t assignedClusterCount() const;
};

}  // namespace vocalbrook
