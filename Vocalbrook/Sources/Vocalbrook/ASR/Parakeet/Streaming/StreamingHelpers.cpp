#include "StreamingHelpers.h"

#include <algorithm>
#include <cstring>

namespace vocalbrook {

namespace StreamingAsrUtils {

std::expected<void, AudioConverterError> appendAudio(const AudioPCMBuffer& buffer, const AudioConverter& converter,
                                                     std::vector<float>& audioBuffer)
{
    auto samples = converter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(std::move(samples.error()));
    audioBuffer.insert(audioBuffer.end(), samples->begin(), samples->end());
    return {};
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks)
{
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

std::string decodeTokens(std::span<const std::int64_t> ids, const Tokenizer& tokenizer)
{
    return tokenizer.decode(ids);
}

}  // namespace StreamingAsrUtils

namespace EncoderCacheManager {

std::expected<MLMultiArray::Pointer, MLModelError> createZeroArray(std::vector<std::int64_t> shape,
                                                                   MLMultiArrayDataType dataType)
{
    auto array = MLMultiArray::make(std::move(shape), dataType);
    if (!array) return std::unexpected(std::move(array.error()));
    (*array)->resetData(0.0);
    return *array;
}

std::expected<Caches, MLModelError> createInitialCaches(const CacheConfig& config)
{
    // Arrays made before a failure go with the locals.
    auto channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    if (!channel) return std::unexpected(std::move(channel.error()));
    auto time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    if (!time) return std::unexpected(std::move(time.error()));
    auto len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    if (!len) return std::unexpected(std::move(len.error()));
    return Caches{std::move(*channel), std::move(*time), std::move(*len)};
}

Caches extractCachesFromOutput(const MLFeatureProvider& output, std::string_view channelKey,
                               std::string_view timeKey, std::string_view lenKey)
{
    return Caches{arrayOutput(output, channelKey), arrayOutput(output, timeKey), arrayOutput(output, lenKey)};
}

}  // namespace EncoderCacheManager

MLMultiArray::Pointer arrayOutput(const MLFeatureProvider& output, std::string_view name)
{
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

float readFloat(const MLMultiArray& array, std::int64_t linearIndex) noexcept
{
    const std::int64_t offset = array.elementOffset(linearIndex);
    switch (array.dataType()) {
    case MLMultiArrayDataType::float32: return static_cast<const float*>(array.dataPointer())[offset];
    case MLMultiArrayDataType::int32: return static_cast<float>(static_cast<const std::int32_t*>(array.dataPointer())[offset]);
    case MLMultiArrayDataType::float64: return static_cast<float>(static_cast<const double*>(array.dataPointer())[offset]);
    case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(array.dataPointer())[offset]);
    }
    return 0.0f;
}

std::expected<MLMultiArray::Pointer, MLModelError> frameVector(const MLMultiArray& encoded, std::int64_t t)
{
    const std::int64_t d = encoded.shape().at(1);
    auto step = MLMultiArray::make({1, d, 1}, MLMultiArrayDataType::float32);
    if (!step) return std::unexpected(std::move(step.error()));
    const auto& strides = encoded.strides();
    float* out = static_cast<float*>((*step)->dataPointer());
    if (encoded.dataType() == MLMultiArrayDataType::float32) {
        const float* in = static_cast<const float*>(encoded.dataPointer());
        for (std::int64_t i = 0; i < d; ++i) out[i] = in[t * strides[2] + i * strides[1]];
    } else {
        const std::int64_t frames = encoded.shape().at(2);
        for (std::int64_t i = 0; i < d; ++i) out[i] = static_cast<float>(encoded[i * frames + t]);
    }
    return *step;
}

std::expected<MLMultiArray::Pointer, MLModelError> int32Array(std::vector<std::int64_t> shape,
                                                              std::span<const std::int32_t> values)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    if (!array) return std::unexpected(std::move(array.error()));
    auto* data = static_cast<std::int32_t*>((*array)->dataPointer());
    for (std::size_t i = 0; i < values.size() && static_cast<std::int64_t>(i) < (*array)->count(); ++i) data[i] = values[i];
    return *array;
}

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t nMels)
{
    AudioMelSpectrogram::Configuration configuration;
    configuration.sampleRate = 16000;
    configuration.nMels = static_cast<int>(nMels);
    configuration.nFFT = 512;
    configuration.hopLength = 160;
    configuration.winLength = 400;
    configuration.preemph = 0.97f;
    configuration.padTo = 1;
    configuration.logFloor = 0x1p-24f;
    configuration.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    configuration.windowPeriodic = false;
    return NemotronMelExtractor{std::make_shared<AudioMelSpectrogram>(configuration), nMels, 160};
}

std::expected<MLMultiArray::Pointer, MLModelError> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const
{
    constexpr auto centre = AudioMelSpectrogram::PaddingMode::center;
    const std::int64_t computed = mel->frameCount(samples.size(), centre);
    const std::int64_t frames = std::max<std::int64_t>(computed, 1);
    auto array = MLMultiArray::make({1, nMels, frames}, MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(std::move(array.error()));
    float* out = static_cast<float*>((*array)->dataPointer());
    const auto& strides = (*array)->strides();
    if (computed > 0 && mel->nMels() == nMels) {
        // Straight into the array's [band, frame] layout: no frame-major copy to transpose.
        mel->computeInto(samples, 0.0f, centre, out, static_cast<std::size_t>(strides[2]), static_cast<std::size_t>(strides[1]));
        return *array;
    }
    const auto features = mel->computeFlatTransposed(samples, 0.0f, centre);
    const std::int64_t available = static_cast<std::int64_t>(features.mel.size());
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t m = 0; m < nMels; ++m) {
            const std::int64_t source = t * mel->nMels() + m;
            out[m * strides[1] + t * strides[2]] = m < mel->nMels() && source < available ? features.mel[source] : 0.0f;
        }
    }
    return *array;
}

}  // namespace vocalbrook
