#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook::testing {

// Stand-ins for the offline bundle, honouring its contracts with batch dimensions of 1 to 32.
//
// Segmentation: "audio" f32[n,1,160000] → "segments" f32[n,589,7]: the chunked stand-in's band
// energy and spectral centroid rule per window (low voice: class 1, high voice: class 2, in
// between: class 4). `outputName` renames the output ("log_probs"); `rankTwo` gives [589,7] for one
// window; `middleVoice` makes the in-between band a third local speaker (class 3) instead.
std::string offlineSegmentationGraph(std::string_view outputName = "segments", bool rankTwo = false,
                                     bool middleVoice = false);
std::string offlineSegmentationDescription(std::string_view outputName = "segments", bool rankTwo = false);

// FBank: "audio" f32[n,1,160000] → "fbank_features" f32[n,589,136], the log power of 136 bands
// (59 Hz wide) of 589 frames of 270 samples.
std::string fbankGraph();
std::string fbankDescription();

// Embedding: "fbank_features" f32[1,589,136] + "weights" f32[1,589] → "embedding" f32[1,256]: the
// weight-averaged band log powers, centred, through a fixed 136 × 256 matrix.
std::string offlineEmbeddingGraph();
std::string offlineEmbeddingDescription();

// PldaRho: "embeddings" f32[n,256] → "rho" f32[n,128], three times the sum of each pair of values;
// `rhoValues` < 128 gives a model that returns too few values.
std::string pldaRhoGraph(std::int64_t rhoValues = 128);
std::string pldaRhoDescription(std::int64_t rhoValues = 128);

// "plda-parameters.json" holding `psi` as little-endian floats in Base64 broken into 76-character lines.
std::string pldaParametersJson(const std::vector<float>& psi);

// The bundle as the hub leaves it: the four model folders and the pinned revision's marker in
// `modelsFolder`/speaker-diarization, psi of 128 values beside them.
void writeOfflineBundle(const std::filesystem::path& modelsFolder, bool middleVoice = false);

// A third voice for the three-band segmentation: espeak-ng band-passed to 1600–2400 Hz, 16 kHz mono.
std::vector<float> speakMiddleVoice(const std::filesystem::path& folder, const std::string& text);

}  // namespace vocalbrook::testing
