#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vocalbrook::ASRConstants {

inline constexpr int sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr int standardOverlapFrames = 25;
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr double highWERThreshold = 0.15;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
inline constexpr std::array<int, 3> punctuationTokens = {7883, 7956, 8020};
// ".", "?", "!", and the ideographic full stop, fullwidth question and exclamation marks.
inline const std::set<std::string, std::less<>> sentenceFinalPunctuation
    = {".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";

// ceil(samples ÷ 1280).
int calculateEncoderFrames(std::int64_t samples);
// The rate × 0.3, truncated.
int minimumRequiredSamples(int forSampleRate);
// Ids whose piece, after one leading "▁" or space is removed, is a sentence-final mark.
std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary);

}  // namespace vocalbrook::ASRConstants
