#include "PocketTtsStateEngine.h"

#include "PocketTtsKVCache.h"
#include "PocketTtsMimiDecoder.h"

#include <cmath>
#include <cstring>

namespace vocalbrook {

namespace {

using Inputs = std::map<std::string, MLFeatureValue, std::less<>>;

PocketTtsFailure failed(std::string text)
{
    return PocketTTSError::processingFailed(std::move(text));
}

std::expected<MLMultiArray::Pointer, PocketTtsFailure> floats(std::vector<std::int64_t> shape, const float* values, std::size_t count)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(array.error());
    if (count > 0) std::memcpy((*array)->dataPointer(), values, count * sizeof(float));
    return std::move(*array);
}

// Element offsets of a rank-4 array's positions in row-major order.
std::vector<std::int64_t> rank4Offsets(const MLMultiArray& array)
{
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::vector<std::int64_t> offsets;
    offsets.reserve(static_cast<std::size_t>(array.count()));
    for (std::int64_t a = 0; a < shape[0]; ++a)
        for (std::int64_t b = 0; b < shape[1]; ++b)
            for (std::int64_t c = 0; c < shape[2]; ++c)
                for (std::int64_t d = 0; d < shape[3]; ++d) offsets.push_back(a * strides[0] + b * strides[1] + c * strides[2] + d * strides[3]);
    return offsets;
}

std::expected<void, PocketTtsFailure> validateBuffer(const MLMultiArray& array, const std::string& name, std::int64_t expectedCount)
{
    if (array.dataType() != MLMultiArrayDataType::float16)
        return std::unexpected(PocketTtsStateError{PocketTtsStateError::Kind::unsupportedStateLayout, name, 0, 0});
    if (array.count() != expectedCount)
        return std::unexpected(PocketTtsStateError{PocketTtsStateError::Kind::stateBufferMismatch, name, expectedCount, array.count()});
    if (!(array.isContiguous() && !array.hasNegativeStrides()) && array.shape().size() != 4)
        return std::unexpected(failed("PocketTTS state buffer " + name + " is strided and not of rank 4"));
    return {};
}

}  // namespace

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::shared_ptr<MLState> state, std::int64_t layers)
    : m_models(std::move(models)), m_state(std::move(state)), m_layers(layers)
{
}

std::expected<std::unique_ptr<PocketTtsStateEngine>, PocketTtsFailure> PocketTtsStateEngine::make(PocketTtsStateModels models,
                                                                                                 std::int64_t layers)
{
    if (!models.generate || !models.prefill) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS stateful model not loaded"));
    auto state = models.generate->makeState();
    if (!state) return std::unexpected(state.error());
    return std::unique_ptr<PocketTtsStateEngine>(new PocketTtsStateEngine(std::move(models), std::move(*state), layers));
}

float PocketTtsStateEngine::position() const
{
    const std::lock_guard guard(m_lock);
    return m_position;
}

std::expected<std::int64_t, PocketTtsFailure> PocketTtsStateEngine::currentPosition() const
{
    if (!std::isfinite(m_position) || std::fabs(m_position) > 1e9f)
        return std::unexpected(failed("PocketTTS stateful cache position is not a finite number"));
    return static_cast<std::int64_t>(m_position);
}

std::expected<void, PocketTtsFailure> PocketTtsStateEngine::writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name)
{
    std::expected<void, PocketTtsFailure> outcome;
    const auto accessed = m_state->withMultiArray(name, [&](MLMultiArray& array) {
        outcome = validateBuffer(array, name, static_cast<std::int64_t>(values.size()));
        if (!outcome) return;
        auto* base = static_cast<std::uint16_t*>(array.dataPointer());
        if (array.isContiguous() && !array.hasNegativeStrides()) {
            std::memcpy(base, values.data(), values.size() * sizeof(std::uint16_t));
            return;
        }
        const auto offsets = rank4Offsets(array);
        for (std::size_t i = 0; i < offsets.size(); ++i) base[offsets[i]] = values[i];
    });
    if (!accessed) return std::unexpected(accessed.error());
    return outcome;
}

std::expected<std::vector<std::uint16_t>, PocketTtsFailure> PocketTtsStateEngine::readStateBuffer(const std::string& name)
{
    std::expected<std::vector<std::uint16_t>, PocketTtsFailure> outcome;
    const auto accessed = m_state->withMultiArray(name, [&](MLMultiArray& array) {
        if (auto valid = validateBuffer(array, name, array.count()); !valid) {
            outcome = std::unexpected(valid.error());
            return;
        }
        std::vector<std::uint16_t> values(static_cast<std::size_t>(array.count()));
        const auto* base = static_cast<const std::uint16_t*>(array.dataPointer());
        if (array.isContiguous() && !array.hasNegativeStrides()) {
            std::memcpy(values.data(), base, values.size() * sizeof(std::uint16_t));
        } else {
            const auto offsets = rank4Offsets(array);
            for (std::size_t i = 0; i < offsets.size(); ++i) values[i] = base[offsets[i]];
        }
        outcome = std::move(values);
    });
    if (!accessed) return std::unexpected(accessed.error());
    return outcome;
}

std::expected<void, PocketTtsFailure> PocketTtsStateEngine::resetToZero()
{
    const std::lock_guard guard(m_lock);
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(bufferElements), 0);
    for (std::int64_t i = 0; i < m_layers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) {
            if (auto written = writeStateBuffer(zeros, kind + std::to_string(i)); !written) return written;
        }
    }
    m_position = 0.0f;
    return {};
}

std::expected<void, PocketTtsFailure> PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot)
{
    const std::lock_guard guard(m_lock);
    if (static_cast<std::int64_t>(snapshot.kBuffers.size()) < m_layers || static_cast<std::int64_t>(snapshot.vBuffers.size()) < m_layers)
        return std::unexpected(failed("PocketTTS voice snapshot holds fewer layers than the model"));
    for (std::int64_t i = 0; i < m_layers; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (auto written = writeStateBuffer(snapshot.kBuffers[index], "k_cache" + std::to_string(i)); !written) return written;
        if (auto written = writeStateBuffer(snapshot.vBuffers[index], "v_cache" + std::to_string(i)); !written) return written;
    }
    m_position = snapshot.position;
    return {};
}

std::expected<PocketTtsStateEngine::Fp16Snapshot, PocketTtsFailure> PocketTtsStateEngine::captureSnapshot()
{
    const std::lock_guard guard(m_lock);
    Fp16Snapshot snapshot;
    for (std::int64_t i = 0; i < m_layers; ++i) {
        auto keys = readStateBuffer("k_cache" + std::to_string(i));
        if (!keys) return std::unexpected(keys.error());
        auto values = readStateBuffer("v_cache" + std::to_string(i));
        if (!values) return std::unexpected(values.error());
        snapshot.kBuffers.push_back(std::move(*keys));
        snapshot.vBuffers.push_back(std::move(*values));
    }
    snapshot.position = m_position;
    return snapshot;
}

std::expected<void, PocketTtsFailure> PocketTtsStateEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount)
{
    const std::lock_guard guard(m_lock);
    if (tokenCount < 1) return {};
    const auto position = currentPosition();
    if (!position) return std::unexpected(position.error());
    if (auto fits = PocketTtsSynthesizer::validateKVCacheCapacity(*position, tokenCount); !fits) return fits;
    std::int64_t start = 0;
    while (start < tokenCount) {
        const std::int64_t n = std::min<std::int64_t>(tokenCount - start, 256);
        auto conditioning = floats({1, 256, 1024}, nullptr, 0);
        if (!conditioning) return std::unexpected(conditioning.error());
        const auto from = static_cast<std::size_t>(start * 1024);
        if (from < flatConditioning.size()) {
            const std::size_t count = std::min(flatConditioning.size() - from, static_cast<std::size_t>(n * 1024));
            std::memcpy((*conditioning)->dataPointer(), flatConditioning.data() + from, count * sizeof(float));
        }
        const float validLength = static_cast<float>(n);
        Inputs inputs;
        inputs.emplace("conditioning", MLFeatureValue::fromMultiArray(std::move(*conditioning)));
        auto valid = floats({1}, &validLength, 1);
        auto at = floats({1}, &m_position, 1);
        if (!valid || !at) return std::unexpected(valid ? at.error() : valid.error());
        inputs.emplace("valid_len", MLFeatureValue::fromMultiArray(std::move(*valid)));
        inputs.emplace("position", MLFeatureValue::fromMultiArray(std::move(*at)));
        const auto result = m_models.prefill->prediction(MLDictionaryFeatureProvider(std::move(inputs)), *m_state);
        if (!result) return std::unexpected(result.error());
        const auto next = (*result)->featureValue("new_position");
        const auto array = next ? next->multiArrayValue() : nullptr;
        if (array) {
            if (array->count() < 1) return std::unexpected(failed("PocketTTS stateful prefill gave an empty new_position"));
            m_position = static_cast<float>((*array)[0]);
            if (auto finite = currentPosition(); !finite) return std::unexpected(finite.error());
        } else {
            m_position += static_cast<float>(n);
        }
        start += n;
    }
    return {};
}

std::expected<PocketTtsStateEngine::Frame, PocketTtsFailure> PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence,
                                                                                              const std::vector<float>& noise)
{
    const std::lock_guard guard(m_lock);
    const auto position = currentPosition();
    if (!position) return std::unexpected(position.error());
    if (auto fits = PocketTtsSynthesizer::validateKVCacheCapacity(*position, 1); !fits) return std::unexpected(fits.error());
    auto sequenceArray = floats({1, 1, 32}, sequence.data(), std::min<std::size_t>(sequence.size(), 32));
    auto noiseArray = floats({1, 32}, noise.data(), std::min<std::size_t>(noise.size(), 32));
    auto at = floats({1}, &m_position, 1);
    if (!sequenceArray || !noiseArray || !at) return std::unexpected(failed("PocketTTS stateful inputs could not be made"));
    Inputs inputs;
    inputs.emplace("sequence", MLFeatureValue::fromMultiArray(std::move(*sequenceArray)));
    inputs.emplace("latent_init", MLFeatureValue::fromMultiArray(std::move(*noiseArray)));
    inputs.emplace("position", MLFeatureValue::fromMultiArray(std::move(*at)));
    const auto result = m_models.generate->prediction(MLDictionaryFeatureProvider(std::move(inputs)), *m_state);
    if (!result) return std::unexpected(result.error());
    const auto latentValue = (*result)->featureValue("latent_final");
    const auto latent = latentValue ? latentValue->multiArrayValue() : nullptr;
    if (!latent) return std::unexpected(PocketTtsStateError{PocketTtsStateError::Kind::missingOutput, "latent_final", 0, 0});
    const auto eosValue = (*result)->featureValue("is_eos");
    const auto eos = eosValue ? eosValue->multiArrayValue() : nullptr;
    if (!eos) return std::unexpected(PocketTtsStateError{PocketTtsStateError::Kind::missingOutput, "is_eos", 0, 0});
    auto values = PocketTtsSynthesizer::readFloatArray(*latent, 32, "latent_final");
    if (!values) return std::unexpected(values.error());
    if (eos->count() < 1) return std::unexpected(failed("PocketTTS stateful is_eos output is empty"));
    m_position += 1.0f;
    return Frame{std::move(*values), static_cast<float>((*eos)[0])};
}

std::expected<PocketTtsStateEngine::Fp16Snapshot, PocketTtsFailure>
PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers)
{
    if (static_cast<std::int64_t>(snapshot.layers.size()) != layers)
        return std::unexpected(failed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) + " != model layer count "
                                      + std::to_string(layers)));
    if (layers < 1) return std::unexpected(failed("voice snapshot has no layers"));
    const std::int64_t s = snapshot.cacheSeqLen;
    if (s > 512) return std::unexpected(failed("voice snapshot seqLen " + std::to_string(s) + " exceeds capacity 512"));
    if (s < 0) return std::unexpected(failed("voice snapshot seqLen " + std::to_string(s) + " is negative"));
    const auto rowValues = static_cast<std::size_t>(s * 1024);
    Fp16Snapshot converted;
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        const auto& cache = snapshot.layers[i].cache;
        if (cache.size() != 2 * rowValues)
            return std::unexpected(failed("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(cache.size())
                                          + " floats, expected " + std::to_string(2 * rowValues)));
        std::vector<std::uint16_t> keys(static_cast<std::size_t>(bufferElements), 0);
        std::vector<std::uint16_t> values(static_cast<std::size_t>(bufferElements), 0);
        for (std::size_t k = 0; k < rowValues; ++k) {
            keys[k] = floatToHalf(cache[k]);
            values[k] = floatToHalf(cache[rowValues + k]);
        }
        converted.kBuffers.push_back(std::move(keys));
        converted.vBuffers.push_back(std::move(values));
    }
    converted.position = static_cast<float>(snapshot.layers.front().offset);
    return converted;
}

}  // namespace vocalbrook
