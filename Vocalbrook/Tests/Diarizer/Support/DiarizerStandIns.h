#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook::testing {

// Stand-ins for the chunked diarizer's two models, honouring their contracts.
//
// Segmentation: "audio" f32[1,1,160000] → "segments" f32[1,589,7]. The first 589 × 270 samples
// are cut into frames of 270; a frame is speech when its mean square, averaged over the 31 frames
// around it (so pauses between words do not split a turn), exceeds 1e-4, and its spectral centroid
// (of the same neighbourhood) picks the class: below 1500 Hz local speaker 0 (class 1), above 2500 Hz local
// speaker 1 (class 2), in between both (class 4); otherwise class 0.
//
// Embedding: "waveform" f32[3,160000], "mask" f32[3,589] → "embedding" f32[1,256]. The mean log
// power spectrum (136 bins) of row 0's frames weighted by mask row 0, centred on its own mean and
// zero-padded to 256: a spectral-shape vector, so a low voice and a high voice point apart.
inline constexpr std::int64_t standInFrames = 589;
inline constexpr std::int64_t standInFrameSamples = 270;

std::string segmentationGraph();
std::string segmentationDescription();
std::string embeddingGraph();
std::string embeddingDescription();

// Echoes what reached it: "embedding" [1,256] = the three mask rows of F = 7 frames, then
// waveform row 0 from sample 79,995 on. The output may be renamed or shortened to
// `outputLength` values (then the waveform part is cut).
std::string echoEmbeddingGraph(std::string_view outputName = "embedding", std::int64_t outputLength = 256);
std::string echoEmbeddingDescription(std::string_view outputName = "embedding", std::int64_t outputLength = 256);

// A segmentation model whose "segments" ignore the audio: `shape` filled with `value`, with
// class `winner` raised to 1 in every frame (no class raised when `winner` < 0).
std::string constantSegmentationGraph(const std::vector<std::int64_t>& shape, std::int64_t winner);
std::string constantSegmentationDescription(const std::vector<std::int64_t>& shape);

// Both stand-ins as "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc" in `folder`.
void writeStandInModels(const std::filesystem::path& folder);

// Two voices made with espeak-ng and shaped with sox: voice A low-passed at 900 Hz, voice B
// high-passed at 2500 Hz. 16 kHz mono samples.
enum class Voice { a, b };
struct Turn {
    Voice voice;
    double start = 0.0;  // seconds
    std::string text;
};
struct TwoVoiceRecording {
    std::vector<float> samples;
    std::vector<std::pair<Voice, std::pair<double, double>>> speech;  // voice, start and end in seconds
};
// Speech placed at the turns' start times over silence of `duration` seconds.
TwoVoiceRecording makeTwoVoiceRecording(const std::filesystem::path& folder, const std::vector<Turn>& turns,
                                        double duration);
std::vector<float> speak(const std::filesystem::path& folder, Voice voice, const std::string& text);

}  // namespace vocalbrook::testing
