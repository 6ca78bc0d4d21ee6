#pragma once

#include "Vocalbrook/TTS/Inflect/InflectVariant.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocalbrook {

class InflectModelStore;

// The model's 178 symbols are single scalars: an apostrophe and its combining line are two, and
// the apostrophe's later place (176) is the one it maps to.
namespace InflectSymbols {

const std::u32string& symbols();
const std::unordered_map<char32_t, std::int32_t>& map();
// The ids of the text's scalars that the table holds, others dropped.
std::vector<std::int32_t> sequence(std::string_view text);
// A blank (0) around every id: n ids become 2n + 1; none becomes [0].
std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids);

}  // namespace InflectSymbols

// The Inflect latent noise: SplitMix64 feeding both halves of a single-precision Box–Muller.
class InflectNoise {
public:
    explicit InflectNoise(std::uint64_t seed) noexcept : m_state(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}
    float nextUniform() noexcept;  // in (0, 1]
    float nextGaussian() noexcept;

private:
    std::uint64_t next() noexcept;
    std::uint64_t m_state;
    bool m_holding = false;
    float m_held = 0.0F;
};

// One chunk of interspersed ids to samples: the encoder's priors and durations, the seeded latent
// over the frames, the smallest fitting synthesizer bucket, then the edge fade and the clamp.
// Keeps nothing between calls.
class InflectSynthesizer {
public:
    InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant);

    std::expected<std::vector<float>, InflectError> synthesize(std::span<const std::int32_t> tokens, float noiseScale,
                                                               float speed, std::uint64_t noiseSeed) const;

    // Fades both ends over min(m / 2, 120) samples; fewer than 2 samples stay as they are.
    static void edgeFade(std::vector<float>& samples);

private:
    std::shared_ptr<InflectModelStore> m_store;
    InflectVariant m_variant;
};

}  // namespace vocalbrook
