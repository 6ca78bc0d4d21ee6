#pragma once

#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsFailure.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace vocalbrook {

// xoshiro256** seeded by SplitMix64: the engine's reproducible noise source.
class SeededRNG {
public:
    explicit SeededRNG(std::uint64_t seed);
    std::uint64_t next();
    // Lemire's bounded draw below `bound` (> 0) from the low 32 bits of each output.
    std::uint32_t nextBelow(std::uint32_t bound);
    // r / 2^24 for r drawn below 2^24 + 1: the closed interval [0, 1].
    float nextUnitFloat();
    const std::array<std::uint64_t, 4>& state() const noexcept { return m_state; }
    friend bool operator==(const SeededRNG&, const SeededRNG&) = default;

private:
    std::array<std::uint64_t, 4> m_state{};
};

namespace PocketTtsSynthesizer {

// One decoded frame of one chunk.
struct AudioFrame {
    std::vector<float> samples;
    std::int64_t frameIndex = 0;  // within its chunk
    std::int64_t chunkIndex = 0;
    std::int64_t chunkCount = 0;
    std::optional<std::int64_t> utteranceIndex;  // sessions: the number of the enqueued text
    friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

std::expected<MLMultiArray::Pointer, PocketTtsFailure> reshapeToFlat(const MLMultiArray& source, std::int64_t dim);
std::expected<MLMultiArray::Pointer, PocketTtsFailure> createNaNSequence();
std::expected<MLMultiArray::Pointer, PocketTtsFailure> createSequenceFromLatent(const std::vector<float>& latent);
std::expected<MLMultiArray::Pointer, PocketTtsFailure> createBosEmbedding(const std::vector<float>& bos);

std::vector<std::vector<float>> embedTokens(const std::vector<std::int32_t>& ids, const PocketTtsConstantsBundle& constants);

// Frames one chunk may generate: one second a word plus two, at 12.5 frames a second.
std::int64_t estimateMaxFrames(std::string_view text);

// Where the voice's conditioning ends in the cache.
std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice);

// The 32 Gaussian noise values of one frame, scaled by the square root of the temperature.
std::array<float, 32> flowNoise(float temperature, SeededRNG& rng);

// Noise, then one call of the fused flow decoder: one frame's latent.
std::expected<std::vector<float>, PocketTtsFailure> flowDecode(const MLMultiArray& transformerOut, float temperature,
                                                               const MLModel& model, SeededRNG& rng);

}  // namespace PocketTtsSynthesizer

}  // namespace vocalbrook
