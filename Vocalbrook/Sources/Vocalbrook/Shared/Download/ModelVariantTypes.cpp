#include "Vocalbrook/Shared/Download/ModelVariantTypes.h"

#include "Vocalbrook/ModelNames.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace vocalbrook {

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view rawValue) noexcept
{
    if (rawValue == "int4") return CanaryPrecision::int4;
    if (rawValue == "fp16") return CanaryPrecision::fp16;
    if (rawValue == "int8") return CanaryPrecision::int8;
    return std::nullopt;
}

std::string_view rawValue(PocketTtsModelPlacement placement) noexcept
{
    switch (placement) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}

std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view rawValue) noexcept
{
    if (rawValue == "standard") return ChatterboxNanoOutputCapacity::standard;
    if (rawValue == "extended") return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

SortformerConfig SortformerConfig::make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                                        ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                                        std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                        std::int64_t fifoLen, std::int64_t spkcacheLen,
                                        std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                        std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                        float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                        float minPosScoresRate, bool debugMode)
{
    SortformerConfig config = ModelNames::Sortformer::defaultConfiguration(ModelNames::Sortformer::Variant::fastV2_1);
    config.modelVariant = modelVariant;
    config.precision = precision;
    config.chunkLen = std::max<std::int64_t>(chunkLen, 1);
    config.chunkLeftContext = chunkLeftContext;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    config.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
    // Saturating: a huge placeholder count must not wrap into a small cache.
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    if (spkcacheSilFramesPerSpk < std::numeric_limits<std::int64_t>::max() / config.numSpeakers - 1) {
        least = (spkcacheSilFramesPerSpk + 1) * config.numSpeakers;
    }
    config.spkcacheLen = std::max(spkcacheLen, least);
    std::int64_t fifoWithChunk = std::numeric_limits<std::int64_t>::max();
    if (fifoLen <= std::numeric_limits<std::int64_t>::max() - config.chunkLen) fifoWithChunk = fifoLen + config.chunkLen;
    config.spkcacheUpdatePeriod = std::max(std::min(fifoWithChunk, spkcacheUpdatePeriod), config.chunkLen);
    config.silenceThreshold = silenceThreshold;
    config.predScoreThreshold = predScoreThreshold;
    config.scoresBoostLatest = scoresBoostLatest;
    config.strongBoostRate = strongBoostRate;
    config.weakBoostRate = weakBoostRate;
    config.minPosScoresRate = minPosScoresRate;
    config.debugMode = debugMode;
    return config;
}

SortformerConfig SortformerConfig::preset(ModelNames::Sortformer::Variant variant)
{
    return ModelNames::Sortformer::defaultConfiguration(variant);
}

SortformerConfig SortformerConfig::defaultConfig() { return preset(ModelNames::Sortformer::Variant::fastV2_1); }
SortformerConfig SortformerConfig::fastV2() { return preset(ModelNames::Sortformer::Variant::fastV2); }
SortformerConfig SortformerConfig::fastV2_1() { return preset(ModelNames::Sortformer::Variant::fastV2_1); }
SortformerConfig SortformerConfig::balancedV2() { return preset(ModelNames::Sortformer::Variant::balancedV2); }
SortformerConfig SortformerConfig::balancedV2_1() { return preset(ModelNames::Sortformer::Variant::balancedV2_1); }
SortformerConfig SortformerConfig::highContextV2() { return preset(ModelNames::Sortformer::Variant::highContextV2); }
SortformerConfig SortformerConfig::highContextV2_1() { return preset(ModelNames::Sortformer::Variant::highContextV2_1); }
SortformerConfig SortformerConfig::efficientV2_1() { return preset(ModelNames::Sortformer::Variant::efficientV2_1); }

namespace {

// a × b, none when it leaves the 64-bit range (both non-negative).
std::optional<std::int64_t> product(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

std::optional<std::int64_t> sum(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
    return result;
}

}  // namespace

std::optional<std::string> SortformerConfig::invalidReason() const
{
    const std::array<std::pair<const char*, std::int64_t>, 8> counts{{
        {"chunkLen", chunkLen},
        {"chunkLeftContext", chunkLeftContext},
        {"chunkRightContext", chunkRightContext},
        {"fifoLen", fifoLen},
        {"spkcacheLen", spkcacheLen},
        {"spkcacheUpdatePeriod", spkcacheUpdatePeriod},
        {"spkcacheSilFramesPerSpk", spkcacheSilFramesPerSpk},
        {"maxIndex", maxIndex},
    }};
    for (const auto& [name, value] : counts) {
        if (value < 0) return std::string(name) + " is negative (" + std::to_string(value) + ")";
    }
    const std::array<std::pair<const char*, std::int64_t>, 7> constants{{
        {"numSpeakers", numSpeakers},
        {"preEncoderDims", preEncoderDims},
        {"subsamplingFactor", subsamplingFactor},
        {"sampleRate", sampleRate},
        {"melWindow", melWindow},
        {"melStride", melStride},
        {"melFeatures", melFeatures},
    }};
    for (const auto& [name, value] : constants) {
        if (value <= 0) return std::string(name) + " must be positive (" + std::to_string(value) + ")";
    }
    // Every size the diarizer allocates or indexes must be representable, with room for 32-bit
    // model lengths.
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    const auto contexts = sum(chunkLen, chunkLeftContext);
    const auto window = contexts ? sum(*contexts, chunkRightContext) : std::nullopt;
    const auto melFrames = window ? product(*window, subsamplingFactor) : std::nullopt;
    const auto chunkValues = melFrames ? product(*melFrames, melFeatures) : std::nullopt;
    const auto cacheFrames = sum(spkcacheLen, spkcacheUpdatePeriod);
    const auto cacheValues = cacheFrames ? product(*cacheFrames, preEncoderDims) : std::nullopt;
    const auto fifoFrames = sum(fifoLen, chunkLen);
    const auto fifoValues = fifoFrames ? product(*fifoFrames, preEncoderDims) : std::nullopt;
    const auto placeholders = sum(spkcacheSilFramesPerSpk, 1);
    const auto leastCache = placeholders ? product(*placeholders, numSpeakers) : std::nullopt;
    if (!chunkValues || *melFrames > int32Max || !cacheValues || *cacheFrames > int32Max || !fifoValues ||
        *fifoFrames > int32Max || !leastCache) {
        return std::string("sizes overflow (chunkLen=") + std::to_string(chunkLen) +
               ", leftCtx=" + std::to_string(chunkLeftContext) + ", rightCtx=" + std::to_string(chunkRightContext) +
               ", fifoLen=" + std::to_string(fifoLen) + ", spkcacheLen=" + std::to_string(spkcacheLen) + ")";
    }
    return std::nullopt;
}

}  // namespace vocalbrook
