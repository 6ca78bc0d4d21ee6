#pragma once

#include "Vocalbrook/Shared/MLMultiArray.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

namespace vocalbrook {

namespace Supertonic3LatentSampler {

// A uniform float in [0, 1).
using UniformSource = std::function<float()>;

struct NoisyLatent {
    std::vector<float> noisyLatent;  // B × C × L, item b channel c frame t at (b·C + c)·L + t
    std::vector<float> latentMask;  // B × L
    std::int64_t bsz = 0;
    std::int64_t channels = 0;
    std::int64_t length = 0;
};

// Latent frames for a duration: ceil(truncated duration × rate ÷ (baseChunkSize × compress)).
std::int64_t latentLength(float duration, std::int64_t sampleRate, std::int64_t baseChunkSize, std::int64_t chunkCompress);

// Draws the Gaussian starting latent (Box–Muller, u1 held at or above 0.0001) for the longest
// duration and zeroes each item's frames beyond its own length. Durations are finite and
// non-negative and their sample counts fit; the synthesizer checks that first. An empty `rng`
// draws from the system random source, unseeded.
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim, const UniformSource& rng = {});

// B × maxLen: row b holds 1 at frames below min(lengths[b], maxLen), 0 elsewhere.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

// 64 bits from the system random source, low 24 bits × 2^-24. Reads the source in blocks.
UniformSource systemUniformSource();

}  // namespace Supertonic3LatentSampler

namespace Supertonic3MultiArray {

// A new array of the shape holding the values in order; an empty shape is one element.
std::expected<MLMultiArray::Pointer, Supertonic3Error> makeFloat32(const std::vector<float>& values,
                                                                   const std::vector<std::int64_t>& shape);
std::expected<MLMultiArray::Pointer, Supertonic3Error> makeInt32(const std::vector<std::int32_t>& values,
                                                                 const std::vector<std::int64_t>& shape);
// Every element as a float in row-major order: dense arrays of the four types in one block,
// anything else element by element.
std::vector<float> extractFloats(const MLMultiArray& array);
// The first `count` elements (at most the array's) appended to `output` the same way.
void appendFloats(const MLMultiArray& array, std::int64_t count, std::vector<float>& output);

}  // namespace Supertonic3MultiArray

}  // namespace vocalbrook
