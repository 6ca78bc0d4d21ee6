#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vocalbrook {

// The fixed numbers of custom-vocabulary boosting and the tuning values the environment may override.
namespace ContextBiasingConstants {

inline constexpr int wildcardTokenId = -1;
inline constexpr int defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0f;
inline constexpr float defaultMinVocabCtcScore = -12.0f;
inline constexpr float ctcTemperature = 1.0f;
inline constexpr float blankBias = 0.0f;
inline constexpr float minSimilarityFloor = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordSimilarity = 0.8f;
inline constexpr float stopwordSpanSimilarity = 0.85f;
inline constexpr float defaultCbw = 3.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr int largeVocabThreshold = 10;
inline constexpr int extraLargeVocabThreshold = 100;
inline constexpr int baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0f;
inline constexpr int defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr int shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr int bkTreeMaxDistance = 3;

// Re-read from the environment at every call.
int defaultShortTermCbwTaperPivot();  // BROOK_CBW_TAPER_PIVOT, else 1
float defaultShortTermCbwTaperExponent();  // BROOK_CBW_TAPER_EXP, else 2.0
float defaultSpotterRescueMinSimilarity();  // BROOK_SPOTTER_MIN_SIM, else 0.0
float defaultSpotterRescueMultiWordMinSimilarity();  // BROOK_SPOTTER_MIN_SIM_MULTI, else 0.0
bool defaultSpotterRescueEnabled();  // BROOK_SPOTTER_RESCUE, else true

struct VocabSizeConfig {
    float minSimilarity = 0.0f;
    float cbw = 0.0f;
    friend bool operator==(const VocabSizeConfig&, const VocabSizeConfig&) = default;
};

VocabSizeConfig rescorerConfig(int vocabSize);

// The environment readers; none for an absent variable or a value that does not parse whole.
std::optional<std::int64_t> envInt(const char* name);
std::optional<float> envFloat(const char* name);
std::optional<bool> envBool(const char* name);

// The parsers behind them, for values already in hand.
std::optional<std::int64_t> parseSignedInteger(std::string_view text);
std::optional<float> parseCFloat(std::string_view text);
std::optional<bool> parseBoolean(std::string_view text);

}  // namespace ContextBiasingConstants

}  // namespace vocalbrook
