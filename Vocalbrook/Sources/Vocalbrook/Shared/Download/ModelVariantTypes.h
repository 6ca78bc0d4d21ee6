#pragma once

// Variant enumerations and the Sortformer configuration that the engines own and the model-name
// catalogue switches on. They live here until the engines that own them exist; the engines must
// use these types rather than declare their own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vocalbrook {

// Precision of the Parakeet Unified encoder.
enum class UnifiedEncoderPrecision { int8, fp16 };

// Precision of the Canary models; raw values "int4", "fp16", "int8".
enum class CanaryPrecision { int4, fp16, int8 };
std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view rawValue) noexcept;

// Precision of the PocketTTS flow language model (no raw values).
enum class PocketTtsPrecision { fp16, int8 };

// Where the PocketTTS models run; raw values "gpu", "ane", "ane-state".
enum class PocketTtsModelPlacement { gpu, ane, aneState };
std::string_view rawValue(PocketTtsModelPlacement placement) noexcept;

// Output size of the Chatterbox Nano engine; raw values "standard", "extended".
enum class ChatterboxNanoOutputCapacity { standard, extended };
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view rawValue) noexcept;

namespace ModelNames::Sortformer {

// Raw values "fp16" and "palettized".
enum class ModelPrecision { fp16, palettized };

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };

}  // namespace ModelNames::Sortformer

// Configuration of the streaming Sortformer diarizer.
struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    std::int64_t numSpeakers = 0;
    std::int64_t preEncoderDims = 0;
    std::int64_t subsamplingFactor = 0;
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    std::int64_t spkcacheUpdatePeriod = 0;
    std::int64_t spkcacheSilFramesPerSpk = 0;
    bool debugMode = false;
    std::int64_t sampleRate = 0;
    std::int64_t melWindow = 0;
    std::int64_t melStride = 0;
    std::int64_t melFeatures = 0;
    float silenceThreshold = 0;
    float predScoreThreshold = 0;
    float scoresBoostLatest = 0;
    float strongBoostRate = 0;
    float weakBoostRate = 0;
    float minPosScoresRate = 0;
    std::int64_t maxIndex = 0;

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

}  // namespace vocalbrook
