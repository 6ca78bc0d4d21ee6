#pragma once

#include <Vocalbrook/Shared/Download/ModelVariantTypes.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

// The fixed numbers of the Nano engine and what its output capacity decides.
namespace vocalbrook::ChatterboxNanoConstants {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerMelFrame = 480;
inline constexpr std::int64_t prefillLength = 512;
inline constexpr std::int64_t maxContext = 1536;
inline constexpr std::int64_t hiddenSize = 768;
inline constexpr std::int64_t layerCount = 12;
inline constexpr std::int64_t kvHeads = 12;
inline constexpr std::int64_t headDim = 64;
inline constexpr std::int64_t textVocabSize = 50276;
inline constexpr std::int64_t startSpeechToken = 6561;
inline constexpr std::int64_t stopSpeechToken = 6562;
inline constexpr std::int64_t speechVocabSize = 6561;
inline constexpr std::int64_t outputVocabSize = 6563;
inline constexpr std::int64_t silenceToken = 4299;
inline constexpr std::int64_t silenceTokenCount = 3;
inline constexpr std::int64_t hiftHarmonics = 9;
inline constexpr float temperature = 0.8F;
inline constexpr std::int64_t topK = 1000;
inline constexpr float topP = 0.95F;
inline constexpr float repetitionPenalty = 1.2F;
inline constexpr std::int64_t maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";

constexpr std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) noexcept
{
    return capacity == ChatterboxNanoOutputCapacity::extended ? 1000 : 500;
}

constexpr std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) noexcept
{
    return 2 * flowTokenBucket(capacity);
}

// Speech tokens one synthesis may generate: the flow bucket also holds the voice's prompt tokens
// and the three silence tokens.
constexpr std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) noexcept
{
    return std::max<std::int64_t>(flowTokenBucket(capacity) - promptTokens - silenceTokenCount, 0);
}

}  // namespace vocalbrook::ChatterboxNanoConstants
