#pragma once

// Variant enumerations and the Sortformer configuration that the engines own and the model-name
// catalogue switches on. They live here until the engines that own them exist; the engines must
// use these types rather than declare their own.

#include <cstdint>
#include <optional>
#include <string>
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

// Configuration of the streaming Sortformer diarizer. Counts are model frames (8 mel frames,
// 0.08 s) unless named otherwise.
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

    // Sets the model family's constants and clamps chunkLen (at least 1), spkcacheLen (room for
    // one frame per speaker beyond the silence placeholders) and spkcacheUpdatePeriod (between one
    // chunk and what the FIFO holds with one chunk); everything else is stored as given.
    static SortformerConfig make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                                 ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                                 std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                                 std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                 std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                 float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                 float minPosScoresRate, bool debugMode);

    // Presets; `default` is a keyword, so the default one is defaultConfig().
    static SortformerConfig defaultConfig();
    static SortformerConfig fastV2();
    static SortformerConfig fastV2_1();
    static SortformerConfig balancedV2();
    static SortformerConfig balancedV2_1();
    static SortformerConfig highContextV2();
    static SortformerConfig highContextV2_1();
    static SortformerConfig efficientV2_1();
    static SortformerConfig preset(ModelNames::Sortformer::Variant variant);

    // Largest mel frames of one chunk: the time dimension of the model's chunk input.
    std::int64_t chunkMelFrames() const noexcept
    {
        return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
    }
    std::int64_t coreFrames() const noexcept { return chunkLen * subsamplingFactor; }
    // Evaluated in single precision, as the model family defines it (0.0799999982).
    float frameDurationSeconds() const noexcept
    {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    // Same model input shapes.
    bool isCompatible(const SortformerConfig& other) const noexcept
    {
        return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
    }
    // Why the configuration cannot run: a negative count, a zero constant, or a size whose
    // products leave the 64-bit range; none when it can.
    std::optional<std::string> invalidReason() const;

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

}  // namespace vocalbrook
