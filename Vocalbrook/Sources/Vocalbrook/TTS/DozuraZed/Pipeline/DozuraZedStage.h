#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The seven stages of the Kokoro synthesizer, in pipeline order.
enum class DozuraZedStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

inline constexpr std::array<DozuraZedStage, 7> allDozuraZedStages = {
    DozuraZedStage::albert, DozuraZedStage::postAlbert, DozuraZedStage::alignment, DozuraZedStage::prosody,
    DozuraZedStage::noise,  DozuraZedStage::vocoder,    DozuraZedStage::tail};

// "albert" … "tail": the name error payloads carry.
std::string_view rawValue(DozuraZedStage stage) noexcept;
// Exactly the seven raw values, case-sensitive.
std::optional<DozuraZedStage> dozuraZedStageFromRawValue(std::string_view text) noexcept;
// The compiled model folder of the stage, such as "KokoroAlbert.mlmodelc".
std::string_view bundleName(DozuraZedStage stage) noexcept;
std::ostream& operator<<(std::ostream& os, DozuraZedStage stage);

// The one-graph export (onnx-community Kokoro-82M v1.0) that may stand in for the seven stages:
// token ids, the whole voice-pack row and the speed in, the waveform out.
namespace DozuraZedSingleGraph {
inline constexpr std::string_view bundleName = "Kokoro.mlmodelc";
inline constexpr std::string_view inputIds = "input_ids";  // int32 [1, L] (the graph takes int64)
inline constexpr std::string_view style = "style";  // float32 [1, 256]: timbre half, then prosody half
inline constexpr std::string_view speed = "speed";  // float32 [1]
inline constexpr std::string_view waveform = "waveform";  // float32 samples at 24 kHz
}  // namespace DozuraZedSingleGraph

// Milliseconds each stage's prediction took. The one-graph form records its one prediction
// under `albert`.
struct DozuraZedStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;

    double totalMs() const noexcept;
    double& operator[](DozuraZedStage stage) noexcept;
    double operator[](DozuraZedStage stage) const noexcept;
    friend bool operator==(const DozuraZedStageTimings&, const DozuraZedStageTimings&) = default;
};

struct DozuraZedSynthesisResult {
    std::vector<float> samples;  // mono
    int sampleRate = 0;
    std::int64_t encoderTokens = 0;  // ids given to the first stage, boundary ids included
    std::int64_t acousticFrames = 0;  // sum of predictedDurations
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;  // empty for the one-graph form
    std::optional<std::string> normalizedText;  // set by the engine's entry
    std::string phonemes;  // set by the engine's entry
    DozuraZedStageTimings timings;

    double durationSeconds() const noexcept;
};

}  // namespace vocalbrook
