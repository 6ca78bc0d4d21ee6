#include "PocketTtsNumerics.h"

#include "PocketTtsMimiDecoder.h"

#include <Vocalbrook/Shared/AppLogger.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vocalbrook {

namespace {

std::uint64_t rotl(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

std::expected<MLMultiArray::Pointer, PocketTtsFailure> floatArray(std::vector<std::int64_t> shape, const float* values, std::size_t count)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(array.error());
    if (count > 0) std::memcpy((*array)->dataPointer(), values, count * sizeof(float));
    return std::move(*array);
}

}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed)
{
    for (std::uint64_t i = 1; i <= 4; ++i) {
        std::uint64_t z = seed + i * 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        m_state[i - 1] = z ^ (z >> 31);
    }
}

std::uint64_t SeededRNG::next()
{
    auto& s = m_state;
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

std::uint32_t SeededRNG::nextBelow(std::uint32_t bound)
{
    auto x = static_cast<std::uint32_t>(next());
    std::uint64_t m = static_cast<std::uint64_t>(x) * bound;
    if (static_cast<std::uint32_t>(m) < bound) {
        const std::uint32_t t = static_cast<std::uint32_t>(0 - bound) % bound;
        while (static_cast<std::uint32_t>(m) < t) {
            x = static_cast<std::uint32_t>(next());
            m = static_cast<std::uint64_t>(x) * bound;
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

float SeededRNG::nextUnitFloat()
{
    return static_cast<float>(nextBelow((1U << 24) + 1)) / 16777216.0f;
}

namespace PocketTtsSynthesizer {

std::expected<MLMultiArray::Pointer, PocketTtsFailure> reshapeToFlat(const MLMultiArray& source, std::int64_t dim)
{
    auto values = readFloatArray(source, dim, "transformer output");
    if (!values) return std::unexpected(values.error());
    return floatArray({1, dim}, values->data(), values->size());
}

std::expected<MLMultiArray::Pointer, PocketTtsFailure> createNaNSequence()
{
    const std::vector<float> nan(32, std::bit_cast<float>(0x7FC00000U));
    return floatArray({1, 1, 32}, nan.data(), nan.size());
}

std::expected<MLMultiArray::Pointer, PocketTtsFailure> createSequenceFromLatent(const std::vector<float>& latent)
{
    if (latent.size() < 32) return std::unexpected(PocketTTSError::processingFailed("latent holds fewer than 32 values"));
    return floatArray({1, 1, 32}, latent.data(), 32);
}

std::expected<MLMultiArray::Pointer, PocketTtsFailure> createBosEmbedding(const std::vector<float>& bos)
{
    if (bos.size() < 32) return std::unexpected(PocketTTSError::processingFailed("bos_emb holds fewer than 32 values"));
    return floatArray({32}, bos.data(), 32);
}

std::vector<std::vector<float>> embedTokens(const std::vector<std::int32_t>& ids, const PocketTtsConstantsBundle& constants)
{
    const auto rows = static_cast<std::int64_t>(constants.textEmbedTable.size() / 1024);
    std::vector<std::vector<float>> embeddings;
    if (rows == 0) return embeddings;  // the loader never lets an empty table through
    embeddings.reserve(ids.size());
    for (const std::int32_t token : ids) {
        std::int64_t id = token;
        if (id < 0 || id >= rows) {
            AppLogger("PocketTtsSynthesizer").warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows)
                                                      + "), clamping");
            id = std::clamp<std::int64_t>(id, 0, rows - 1);
        }
        const auto begin = constants.textEmbedTable.begin() + id * 1024;
        embeddings.emplace_back(begin, begin + 1024);
    }
    return embeddings;
}

std::int64_t estimateMaxFrames(std::string_view text)
{
    std::int64_t words = 0;
    bool inWord = false;
    for (const char c : text) {
        if (c != ' ' && !inWord) ++words;
        inWord = c != ' ';
    }
    return static_cast<std::int64_t>((static_cast<double>(words) + 2.0) * 12.5);
}

std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice)
{
    if (voice.cacheSnapshot) {
        if (voice.cacheSnapshot->layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
        std::int64_t largest = std::numeric_limits<std::int64_t>::min();
        for (const auto& layer : voice.cacheSnapshot->layers) largest = std::max(largest, layer.offset);
        return largest;
    }
    return voice.promptLength >= 1 ? voice.promptLength + 1 : 0;
}

std::array<float, 32> flowNoise(float temperature, SeededRNG& rng)
{
    const float twoPi = std::bit_cast<float>(0x40C90FDAU);
    const float smallest = std::numeric_limits<float>::denorm_min();
    const float scale = std::sqrt(temperature);
    std::array<float, 32> noise{};
    for (float& value : noise) {
        const float r1 = rng.nextUnitFloat();
        const float r2 = rng.nextUnitFloat();
        const float u1 = r1 + smallest;
        const float g = std::sqrt(-2.0f * std::log(u1)) * std::cos(twoPi * r2);
        value = scale * g;
    }
    return noise;
}

std::expected<std::vector<float>, PocketTtsFailure> flowDecode(const MLMultiArray& transformerOut, float temperature, const MLModel& model,
                                                               SeededRNG& rng)
{
    const std::array<float, 32> noise = flowNoise(temperature, rng);
    auto flat = reshapeToFlat(transformerOut, 1024);
    if (!flat) return std::unexpected(flat.error());
    auto latentInit = floatArray({1, 32}, noise.data(), noise.size());
    if (!latentInit) return std::unexpected(latentInit.error());
    std::map<std::string, MLFeatureValue, std::less<>> inputs;
    inputs.emplace("transformer_out", MLFeatureValue::fromMultiArray(std::move(*flat)));
    inputs.emplace("latent_init", MLFeatureValue::fromMultiArray(std::move(*latentInit)));
    const auto result = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    if (!result) return std::unexpected(result.error());
    const auto names = (*result)->featureNames();
    const std::string name = names.contains("latent_final") || names.empty() ? std::string("latent_final") : *names.begin();
    const auto value = (*result)->featureValue(name);
    const auto latent = value ? value->multiArrayValue() : nullptr;
    if (!latent) return std::unexpected(PocketTTSError::processingFailed("Missing fused flow decoder latent_final output"));
    return readFloatArray(*latent, 32, "fused flow decoder latent_final");
}

}  // namespace PocketTtsSynthesizer

}  // namespace vocalbrook
