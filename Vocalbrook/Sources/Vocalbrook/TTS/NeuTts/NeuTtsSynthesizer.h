#pragma once

#include <Vocalbrook/TTS/NeuTts/NeuTtsErrors.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsModels.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vocalbrook {

class MLMultiArray;
class MLState;
struct SplitMix64;

// One synthesis on a loaded model set: prompt, one prefill over the whole prompt, the cache
// copied into a fresh decode state, codec tokens sampled one at a time until the end token or
// the cache's end, and the codes decoded to 24 kHz samples. Keeps nothing between calls.
class NeuTtsSynthesizer {
public:
    using SynthesisError = NeuTtsSynthesisError;

    struct Result {
        std::vector<float> samples;
        std::int64_t codeCount = 0;  // before the codec's cap
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t generatedTokens = 0;  // the end token included when sampled
        double codecSeconds = 0;
    };

    explicit NeuTtsSynthesizer(NeuTtsModels models) : m_models(std::move(models)) { }

    // Checks `stopToken` before the prefill and before every token.
    std::expected<Result, NeuTtsFailure> synthesize(std::string_view text, std::string_view speaker, std::string_view emotion,
                                                    float temperature, int topK, std::uint64_t seed,
                                                    std::stop_token stopToken = {}) const;

    // Top-k sampling in one pass over the logits with one draw. None when k is below 1 or no
    // logit can be chosen (all excluded, NaN or negative infinity): the caller must not feed a
    // token then.
    static std::optional<std::int64_t> sampleTopK(std::span<const float> logits, int k, float temperature,
                                                  std::optional<std::int64_t> excluding, SplitMix64& rng);

    // The array's elements in row-major order as floats: half and single precision only.
    static std::expected<void, SynthesisError> floatBuffer(const MLMultiArray& array, std::vector<float>& into);

    // Every layer's keys and values of the prefill into the decode state's half-float buffers.
    static std::expected<void, NeuTtsFailure> seedState(MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV);

    std::expected<std::vector<float>, NeuTtsFailure> decodeCodes(std::span<const std::int64_t> codes) const;

    const NeuTtsModels& models() const noexcept { return m_models; }

private:
    NeuTtsModels m_models;
};

}  // namespace vocalbrook
