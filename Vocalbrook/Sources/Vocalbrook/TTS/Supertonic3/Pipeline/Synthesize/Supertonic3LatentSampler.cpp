#include "Vocalbrook/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"

#include <sys/random.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace vocalbrook {

namespace Supertonic3LatentSampler {

namespace {

std::int64_t waveLength(float duration, std::int64_t sampleRate)
{
    return static_cast<std::int64_t>(duration * static_cast<float>(sampleRate));
}

std::int64_t framesFor(std::int64_t wave, std::int64_t frame)
{
    return wave == 0 || frame <= 0 ? 0 : (wave + frame - 1) / frame;
}

// Random bits from getrandom(2), fetched 4 KiB at a time: one system call per 512 draws.
class SystemBits {
public:
    std::uint64_t next()
    {
        if (m_used == m_block.size()) refill();
        return m_block[m_used++];
    }

private:
    void refill()
    {
        auto* bytes = reinterpret_cast<unsigned char*>(m_block.data());
        std::size_t filled = 0;
        const std::size_t wanted = m_block.size() * sizeof(std::uint64_t);
        while (filled < wanted) {
            const ssize_t got = ::getrandom(bytes + filled, wanted - filled, 0);
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
            } else if (got < 0 && errno != EINTR) {
                // No getrandom: the library's own device-backed source.
                std::random_device device;
                for (std::size_t i = filled / sizeof(std::uint64_t); i < m_block.size(); ++i) {
                    m_block[i] = (static_cast<std::uint64_t>(device()) << 32) ^ device();
                }
                break;
            }
        }
        m_used = 0;
    }

    std::array<std::uint64_t, 512> m_block{};
    std::size_t m_used = 512;
};

}  // namespace

std::int64_t latentLength(float duration, std::int64_t sampleRate, std::int64_t baseChunkSize, std::int64_t chunkCompress)
{
    return framesFor(waveLength(duration, sampleRate), baseChunkSize * chunkCompress);
}

UniformSource systemUniformSource()
{
    auto bits = std::make_shared<SystemBits>();
    return [bits] { return static_cast<float>(bits->next() & 0xFFFFFFu) * 0x1p-24f; };
}

std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen)
{
    const std::int64_t width = std::max<std::int64_t>(maxLen, 0);
    std::vector<float> values(lengths.size() * static_cast<std::size_t>(width), 0.0f);
    for (std::size_t b = 0; b < lengths.size(); ++b) {
        const std::int64_t ones = std::clamp<std::int64_t>(lengths[b], 0, width);
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(b * static_cast<std::size_t>(width)), ones, 1.0f);
    }
    return values;
}

NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim, const UniformSource& rng)
{
    const UniformSource draw = rng ? rng : systemUniformSource();
    NoisyLatent result;
    result.bsz = static_cast<std::int64_t>(durations.size());
    const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    const std::int64_t frame = baseChunkSize * chunkCompress;
    result.length = framesFor(waveLength(longest, sampleRate), frame);
    result.channels = chunkCompress * latentDim;
    const std::int64_t L = result.length;
    const std::int64_t C = result.channels;

    result.noisyLatent.resize(static_cast<std::size_t>(result.bsz * C * L));
    constexpr float twoPi = 6.283185f;
    for (float& value : result.noisyLatent) {
        const float u1 = draw();
        const float u2 = draw();
        value = std::cos(twoPi * u2) * std::sqrt(-2.0f * std::log(std::max(u1, 0.0001f)));
    }

    std::vector<std::int64_t> lengths;
    lengths.reserve(durations.size());
    for (const float duration : durations) lengths.push_back(framesFor(waveLength(duration, sampleRate), frame));
    result.latentMask = mask(lengths, L);

    for (std::int64_t b = 0; b < result.bsz; ++b) {
        const std::int64_t own = lengths[static_cast<std::size_t>(b)];
        if (own >= L) continue;
        for (std::int64_t c = 0; c < C; ++c) {
            const auto row = result.noisyLatent.begin() + static_cast<std::ptrdiff_t>((b * C + c) * L);
            std::fill(row + static_cast<std::ptrdiff_t>(std::max<std::int64_t>(own, 0)), row + static_cast<std::ptrdiff_t>(L), 0.0f);
        }
    }
    return result;
}

}  // namespace Supertonic3LatentSampler

namespace Supertonic3MultiArray {

namespace {

template <class T>
std::expected<MLMultiArray::Pointer, Supertonic3Error> make(const std::vector<T>& values, const std::vector<std::int64_t>& shape,
                                                            MLMultiArrayDataType type, const char* stage)
{
    std::int64_t product = 1;
    for (const std::int64_t dim : shape) product *= dim;
    if (product != static_cast<std::int64_t>(values.size())) {
        return std::unexpected(Supertonic3Error::invalidTensorShape(
            stage, std::to_string(product) + " (shape " + dimsText(shape) + ")", std::to_string(values.size())));
    }
    // The model layer has no rank-0 arrays: a scalar is one element.
    auto array = MLMultiArray::make(shape.empty() ? std::vector<std::int64_t>{1} : shape, type);
    if (!array) {
        return std::unexpected(Supertonic3Error::invalidTensorShape(
            stage, std::to_string(product) + " (shape " + dimsText(shape) + ")",
            std::to_string(values.size()) + " (" + array.error().userMessage() + ")"));
    }
    if (!values.empty()) std::memcpy((*array)->dataPointer(), values.data(), values.size() * sizeof(T));
    return std::move(*array);
}

}  // namespace

std::expected<MLMultiArray::Pointer, Supertonic3Error> makeFloat32(const std::vector<float>& values,
                                                                   const std::vector<std::int64_t>& shape)
{
    return make(values, shape, MLMultiArrayDataType::float32, "makeFloat32");
}

std::expected<MLMultiArray::Pointer, Supertonic3Error> makeInt32(const std::vector<std::int32_t>& values,
                                                                 const std::vector<std::int64_t>& shape)
{
    return make(values, shape, MLMultiArrayDataType::int32, "makeInt32");
}

void appendFloats(const MLMultiArray& array, std::int64_t wanted, std::vector<float>& output)
{
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(wanted, 0, std::max<std::int64_t>(array.count(), 0)));
    if (count == 0) return;
    const std::size_t start = output.size();
    output.resize(start + count);
    float* values = output.data() + start;
    if (!array.isContiguous()) {
        // Strided storage: row-major through the subscript, which reads every element in bounds.
        for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
        return;
    }
    const void* data = array.dataPointer();
    switch (array.dataType()) {
    case MLMultiArrayDataType::float32: std::memcpy(values, data, count * sizeof(float)); break;
    case MLMultiArrayDataType::float16: {
        const auto* halves = static_cast<const std::uint16_t*>(data);
        std::transform(halves, halves + count, values, halfToFloat);
        break;
    }
    case MLMultiArrayDataType::float64: {
        const auto* doubles = static_cast<const double*>(data);
        std::transform(doubles, doubles + count, values, [](double v) { return static_cast<float>(v); });
        break;
    }
    case MLMultiArrayDataType::int32: {
        const auto* ints = static_cast<const std::int32_t*>(data);
        std::transform(ints, ints + count, values, [](std::int32_t v) { return static_cast<float>(v); });
        break;
    }
    }
}

std::vector<float> extractFloats(const MLMultiArray& array)
{
    std::vector<float> values;
    appendFloats(array, array.count(), values);
    return values;
}

}  // namespace Supertonic3MultiArray

}  // namespace vocalbrook
