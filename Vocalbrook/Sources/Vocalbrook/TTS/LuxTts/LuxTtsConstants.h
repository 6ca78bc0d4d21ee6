#pragma once

#include <array>
#include <cstdint>

// The fixed numbers every part of the LuxTts engine shares.
namespace vocalbrook::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;  // prompt audio and mel features
inline constexpr int outputSampleRate = 48000;
inline constexpr int nFFT = 1024;  // DFT size and window length
inline constexpr int hopLength = 256;  // samples at 24 kHz per mel frame
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7F;  // its logarithm also fills the vocoder frames past the generated ones
inline constexpr float featScale = 0.1F;  // log-mel to decoder feature units
inline constexpr int maxTokens = 256;  // one position must stay free for the pad slot
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0F;
inline constexpr float defaultSpeed = 1.0F;
inline constexpr float targetRms = 0.1F;  // a quieter prompt is raised to it
inline constexpr double maxPromptSeconds = 5.0;  // 120,000 samples at 24 kHz
inline constexpr std::array<int, 2> vocoderBuckets = {282, 555};  // ascending
inline constexpr int hop48k = 512;  // output samples per mel frame
inline constexpr std::uint64_t defaultSeed = 42;

}  // namespace vocalbrook::LuxTtsConstants
