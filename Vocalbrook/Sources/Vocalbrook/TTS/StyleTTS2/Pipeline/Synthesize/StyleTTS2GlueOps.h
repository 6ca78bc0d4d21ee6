#pragma once

#include "Vocalbrook/Shared/MLMultiArray.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

// The CPU steps between the synthesizer's models. Matrices are row-major lists of floats. The
// size preconditions are the synthesizer's to check: each operation says what it needs.
namespace vocalbrook::StyleTTS2GlueOps {

// One frame count per token from logits [1, T, C]: the summed sigmoids, rounded half away from
// zero, at least 1. A shape of other than three dimensions is invalidTensorShape; a sum that is
// not finite is refused as inferenceFailed of the duration predictor.
std::expected<std::vector<std::int64_t>, StyleTTS2Error> roundDurations(const MLMultiArray& logits);

struct Alignment {
    std::vector<float> matrix;  // durations.size() × totalFrames
    std::int64_t totalFrames = 0;
};

// Row t holds ones over the frames of token t. Durations must not be negative.
Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations);

// features (channels × realN) times alignment (realN × totalFrames): channels × totalFrames.
std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames);

// rows × cols to cols × rows.
std::vector<float> transposeLast2D(std::span<const float> x, std::int64_t rows, std::int64_t cols);

// Every channel row one frame later, its first frame repeated and its last dropped.
std::vector<float> hifiganShift(std::span<const float> x, std::int64_t channels, std::int64_t frames);

struct BlendedStyle {
    std::vector<float> ref128;  // acoustic half, conditions the decoder
    std::vector<float> s128;  // prosodic half, conditions durations and pitch
};

// Both vectors hold 256 values; weight 1 keeps the sampled half, 0 the reference half.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);

}  // namespace vocalbrook::StyleTTS2GlueOps
