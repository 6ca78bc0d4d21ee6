#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// What every part of the NeuTts engine shares: audio rate, codec and context sizes, sampling
// defaults, the stock speakers and emotions, and the language model's cache geometry.
namespace vocalbrook::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;  // samples per codec code: 50 codes a second
inline constexpr std::int64_t codebookSize = 65536;
inline constexpr std::int64_t prefillLength = 768;
inline constexpr std::int64_t maxContext = 2048;
inline constexpr std::int64_t maxCodecCodes = 2000;
inline constexpr float temperature = 1.0F;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;
inline constexpr std::array<std::string_view, 4> speakers = {"lumen", "reef", "cobalt", "tundra"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry", "disgusted", "fearful", "happy",
                                                             "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "lumen";
inline constexpr std::string_view defaultEmotion = "neutral";
inline constexpr int layerCount = 28;
inline constexpr std::int64_t kvHeads = 4;
inline constexpr std::int64_t headDim = 128;
// One layer's keys (or values): every head, every cache slot.
inline constexpr std::int64_t layerCacheValues = kvHeads * maxContext * headDim;  // 1,048,576

}  // namespace vocalbrook::NeuTtsConstants
