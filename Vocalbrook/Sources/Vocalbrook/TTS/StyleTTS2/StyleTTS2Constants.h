#pragma once

#include <array>
#include <cstdint>

// The fixed numbers every piece of the StyleTTS2 engine shares.
namespace vocalbrook::StyleTTS2Constants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
inline constexpr int tailTrimSamples = 50;
inline constexpr int defaultBertTokens = 57;
inline constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
// The longest phoneme piece one synthesis takes: one id goes to the leading pad.
inline constexpr int maxPhonemeChunkChars = bucketTokenSizes.back() - 1;

// The reference mel: filters placed for 16 kHz although the audio is 24 kHz, as in training.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr float melLogEpsilon = 0.00001F;
inline constexpr float melLogMean = -4.0F;
inline constexpr float melLogStd = 4.0F;

inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

inline constexpr float defaultAlpha = 0.3F;
inline constexpr float defaultBeta = 0.7F;
inline constexpr bool applyHifiganAsrShift = true;
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;

// What the sampler and decoder stages take besides the per-request sizes.
inline constexpr int samplerAuxNoiseBlocks = 4;
inline constexpr int decoderChannels = 512;

}  // namespace vocalbrook::StyleTTS2Constants
