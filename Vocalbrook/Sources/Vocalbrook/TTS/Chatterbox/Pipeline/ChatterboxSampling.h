#pragma once

#include "Vocalbrook/TTS/Shared/SplitMix64.h"

#include <cstdint>
#include <span>
#include <vector>

// The two engines' token samplers; every stage in 32-bit floats, one generator step per call.
namespace vocalbrook::ChatterboxSampling {

struct Settings {
    float temperature = 1.0F;
    float repetitionPenalty = 1.0F;
    float minP = 0.0F;
    float topP = 1.0F;
};

// Multilingual: repetition penalty, temperature, softmax, min-p, top-p, draw.
std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated, const Settings& settings,
                    SplitMix64& rng);

struct NanoSettings {
    float temperature = 1.0F;
    std::int64_t topK = 0;
    float topP = 1.0F;
    float repetitionPenalty = 1.0F;
};

// Nano: temperature, top-k, top-p, then the repetition penalty, and a draw over the weights.
std::int64_t sampleNano(std::span<float> logits, std::span<const std::int64_t> generated, const NanoSettings& settings,
                        SplitMix64& rng);

}  // namespace vocalbrook::ChatterboxSampling
