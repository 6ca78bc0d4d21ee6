#pragma once

#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/Chatterbox/Assets/ChatterboxTables.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h>
#include <Vocalbrook/TTS/Shared/SplitMix64.h>

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

// Speech tokens to mel frames (flow model) and mel frames to 24 kHz samples (HiFT vocoder), both
// drawing their noise from the synthesis's one generator. Both engines use them, with their sizes.
namespace vocalbrook::ChatterboxFlowVocoder {

struct Sizes {
    std::int64_t tokenBucket = 500;  // positions of the flow's token input
    std::int64_t melBucket = 1000;  // frames of every mel tensor
};

// π one unit in the last place below the float nearest to it, as the models were trained with.
inline constexpr float pi = 3.1415925F;

// The voice's prompt tokens then `speech` into the flow model with fresh "z" noise (80 bands ×
// 2 × (P + G) frames, band by band). The caller keeps P + G within the token bucket.
std::expected<MLMultiArray::Pointer, ChatterboxFailure> runFlow(const MLModel& flow, const ChatterboxTables::Voice& voice,
                                                                std::span<const std::int64_t> speech, const Sizes& sizes,
                                                                SplitMix64& rng);

// The generated frames of the flow output (from frame 2 × P on) through the vocoder with random
// phases and noise; trimmed to melFrames × 480 samples, the first 480 silent, the next 480 faded in.
std::expected<std::vector<float>, ChatterboxFailure> runVocoder(const MLModel& vocoder, const MLMultiArray& mel,
                                                                std::int64_t promptTokens, std::int64_t melFrames,
                                                                const Sizes& sizes, SplitMix64& rng);

// The silence and raised-cosine fade applied to the vocoder's output, in place.
void fadeIn(std::vector<float>& samples);

}  // namespace vocalbrook::ChatterboxFlowVocoder
