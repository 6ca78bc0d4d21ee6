#include "OfflineDiarizerTypes.h"

#include <Vocalbrook/Shared/NumberText.h>

#include <cmath>
#include <ostream>
#include <set>

namespace vocalbrook {

std::string OfflineDiarizationError::userMessage() const
{
    switch (kind) {
    case Kind::modelNotLoaded: return "Model not loaded: " + message;
    case Kind::invalidConfiguration: return "Invalid configuration: " + message;
    case Kind::invalidBatchSize: return "Invalid batch size: " + message;
    case Kind::processingFailed: return "Processing failed: " + message;
    case Kind::exportFailed: return "Failed to export data: " + message;
    case Kind::noSpeechDetected: return "No speech detected in audio";
    }
    return {};
}

std::string userMessage(const OfflineDiarizationFailure& failure)
{
    return std::visit([](const auto& error) { return error.userMessage(); }, failure);
}

std::string_view toString(OfflineDiarizationError::Kind kind) noexcept
{
    using Kind = OfflineDiarizationError::Kind;
    switch (kind) {
    case Kind::modelNotLoaded: return "modelNotLoaded";
    case Kind::invalidConfiguration: return "invalidConfiguration";
    case Kind::invalidBatchSize: return "invalidBatchSize";
    case Kind::processingFailed: return "processingFailed";
    case Kind::exportFailed: return "exportFailed";
    case Kind::noSpeechDetected: return "noSpeechDetected";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, OfflineDiarizationError::Kind kind) { return os << toString(kind); }

OfflineDiarizerConfig OfflineDiarizerConfig::flat(
    double clusteringThreshold, double Fa, double Fb, double windowDuration, std::int64_t sampleRate,
    double segmentationStepRatio, std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
    EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration, double minGapDuration,
    bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold, double segmentationMinDurationOn,
    double segmentationMinDurationOff, std::int64_t maxVBxIterations, double convergenceTolerance,
    std::optional<std::string> embeddingExportPath)
{
    OfflineDiarizerConfig config;
    config.segmentation = {windowDuration,     sampleRate,           segmentationMinDurationOn,
                           segmentationMinDurationOff, segmentationStepRatio, speechOnsetThreshold,
                           speechOffsetThreshold};
    config.embedding = {embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, embeddingSkipStrategy};
    config.clustering = {clusteringThreshold, Fa, Fb, std::nullopt, std::nullopt, std::nullopt, true};
    config.vbx = {maxVBxIterations, convergenceTolerance};
    config.postProcessing = {minGapDuration, exclusiveSegments};
    config.zeroVoteReembed = {false, 0.4};
    config.exportSettings = {std::move(embeddingExportPath)};
    config.exposeChunkEmbeddings = false;
    return config;
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const
{
    return static_cast<std::int64_t>(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const
{
    const auto window = static_cast<double>(samplesPerWindow());
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(segmentation.stepRatio * window));
}

std::expected<void, OfflineDiarizationError> OfflineDiarizerConfig::validate() const
{
    using numbertext::shortest;
    using numbertext::shortestFloat;
    const auto invalid = [](std::string message) {
        return std::unexpected(OfflineDiarizationError::invalidConfiguration(std::move(message)));
    };
    // Written as "passes when", so that a NaN (every comparison false) fails the rule.
    if (!(clustering.threshold > 0 && clustering.threshold <= 2))
        return invalid("clustering.threshold must be within (0, 2], got " + shortest(clustering.threshold));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        return invalid("clustering warm-start Fa/Fb must be positive (Fa=" + shortest(clustering.warmStartFa)
                       + ", Fb=" + shortest(clustering.warmStartFb) + ")");
    if (!(segmentation.windowDurationSeconds > 0))
        return invalid("segmentation.windowDurationSeconds must be positive, got "
                       + shortest(segmentation.windowDurationSeconds));
    if (!(segmentation.sampleRate >= 1)) return invalid("sampleRate must be positive");
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        return invalid("segmentation.stepRatio must be within (0, 1], got " + shortest(segmentation.stepRatio));
    if (!(embedding.batchSize >= 1))
        return std::unexpected(OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0"));
    if (!(embedding.batchSize <= 32))
        return std::unexpected(
            OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits"));
    if (!(vbx.maxIterations >= 1))
        return invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) return invalid("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0)) return invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) return invalid("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0))
        return invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got "
                       + shortest(zeroVoteReembed.minDurationSeconds));
    if (!(segmentation.minDurationOn >= 0)) return invalid("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0)) return invalid("segmentation.minDurationOff must be >= 0");
    const float onset = segmentation.speechOnsetThreshold;
    const float offset = segmentation.speechOffsetThreshold;
    if (!(onset >= 0 && onset <= 1))
        return invalid("speechOnsetThreshold must be within [0, 1], got " + shortestFloat(onset));
    if (!(offset >= 0 && offset <= onset))
        return invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + shortestFloat(offset));
    return {};
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const
{
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const
{
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

std::int64_t VBxOutput::activeClusterCount() const
{
    if (pi.empty()) return numClusters;
    std::int64_t active = 0;
    for (const double weight : pi)
        if (weight > activeClusterEpsilon) ++active;
    return active;
}

std::int64_t VBxOutput::assignedClusterCount() const
{
    if (gamma.empty()) return activeClusterCount();
    std::set<std::size_t> assigned;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t i = 1; i < row.size(); ++i)
            if (row[i] > row[best]) best = i;
        assigned.insert(best);
    }
    return assigned.empty() ? activeClusterCount() : static_cast<std::int64_t>(assigned.size());
}

}  // namespace vocalbrook
