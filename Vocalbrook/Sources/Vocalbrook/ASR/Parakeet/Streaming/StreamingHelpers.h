#pragma once

#include "Tokenizer.h"

#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/AudioMelSpectrogram.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLMultiArray.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Stateless operations on a recogniser's sample buffer and token list.
namespace StreamingAsrUtils {

// Converts the buffer to 16 kHz mono float and appends it; on a conversion error nothing is added.
std::expected<void, AudioConverterError> appendAudio(const AudioPCMBuffer& buffer, const AudioConverter& converter,
                                                     std::vector<float>& audioBuffer);

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks);

// End of a stream: pads what is left to one chunk, hands that chunk over and empties the buffer.
// False when there was nothing; samples beyond the first chunk are dropped. On an error of
// `processChunk` the (padded) buffer stays.
template <class Error>
std::expected<bool, Error> processRemainingAudio(
    std::vector<float>& audioBuffer, std::size_t chunkSamples,
    const std::function<std::expected<void, Error>(std::span<const float>)>& processChunk)
{
    if (audioBuffer.empty()) return false;
    if (audioBuffer.size() < chunkSamples) audioBuffer.resize(chunkSamples, 0.0f);
    if (auto done = processChunk(std::span<const float>(audioBuffer).first(chunkSamples)); !done) {
        return std::unexpected(std::move(done.error()));
    }
    audioBuffer.clear();
    return true;
}

std::string decodeTokens(std::span<const std::int64_t> ids, const Tokenizer& tokenizer);

}  // namespace StreamingAsrUtils

// The zero-filled state arrays of a cache-aware streaming encoder, and its updated caches.
namespace EncoderCacheManager {

struct CacheConfig {
    std::vector<std::int64_t> channelShape;
    std::vector<std::int64_t> timeShape;
    std::vector<std::int64_t> lenShape;
    friend bool operator==(const CacheConfig&, const CacheConfig&) = default;
};

struct Caches {
    MLMultiArray::Pointer channel;  // float32
    MLMultiArray::Pointer time;  // float32
    MLMultiArray::Pointer len;  // int32
};

std::expected<MLMultiArray::Pointer, MLModelError> createZeroArray(std::vector<std::int64_t> shape,
                                                                   MLMultiArrayDataType dataType);
std::expected<Caches, MLModelError> createInitialCaches(const CacheConfig& config);

// The three named outputs, each null when absent or not a multi-array; taken over, not copied.
Caches extractCachesFromOutput(const MLFeatureProvider& output, std::string_view channelKey,
                               std::string_view timeKey, std::string_view lenKey);

}  // namespace EncoderCacheManager

// A multi-array output, or null when it is absent or not an array.
MLMultiArray::Pointer arrayOutput(const MLFeatureProvider& output, std::string_view name);

// Element (0, i, t) of a [1, D, T] float array, read through its strides, as a new [1, D, 1].
std::expected<MLMultiArray::Pointer, MLModelError> frameVector(const MLMultiArray& encoded, std::int64_t t);

// An int32 array of the shape holding `values` in row-major order.
std::expected<MLMultiArray::Pointer, MLModelError> int32Array(std::vector<std::int64_t> shape,
                                                              std::span<const std::int32_t> values);

// Element i of any array (row-major position), as a float read at its own type.
float readFloat(const MLMultiArray& array, std::int64_t linearIndex) noexcept;

// The log-mel front end of the Nemotron encoders: features in the [1, mel bands, frames] layout.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;

    // The front end the Nemotron recognisers use: 512-point FFT, 400-sample symmetric Hann
    // window, hop 160, pre-emphasis 0.97, additive log floor 2^-24.
    static NemotronMelExtractor make(std::int64_t nMels);

    // Frame-major features transposed straight into the array: one pass, no second copy.
    std::expected<MLMultiArray::Pointer, MLModelError> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace vocalbrook
