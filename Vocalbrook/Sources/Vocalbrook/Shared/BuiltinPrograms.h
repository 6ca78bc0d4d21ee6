#pragma once

#include "MLModel.h"
#include "MLProgram.h"

#include <filesystem>
#include <memory>
#include <span>

namespace vocalbrook {

// The built-in program a description names, set up from its parameters and the files of the
// model folder it reads:
// - "logMel": the package's log-mel spectrogram. Input 1: audio [1, N] (input 2, optional: the
//   number of valid samples); output 1: [1, nMels, frames] (output 2, optional: the frame count).
//   With normalize "perFeature" each band is normalised over the valid frames.
// - "filterBank": Kaldi-style log mel filter-bank energies. Input: audio [1, N]; output:
//   [1, frames, numMelBins] (or [frames, numMelBins] when the output is declared with two axes).
//   With lfrWindow m and lfrShift n the frames are stacked at a low frame rate: ⌈frames / n⌉
//   rows of m × numMelBins values. Then, if given, CMVN (x + cmvnShift) × cmvnScale per value,
//   from the two lists or from the shift and scale of the folder's Kaldi file cmvnFile ("am.mvn").
// - "affine": y = W·x + b over the last axis, for each map {input, output, file, inputSize,
//   outputSize}; the file holds W row by row then b, as little-endian float32.
// - "jointDecision": the folder's joint-network graph, then per position the best token
//   (argmax over the first tokenCount logits), its softmax probability and the best duration
//   (argmax over the next durationCount logits).
// - "maskedEmbedding": the folder's speaker-embedding graph run on the filter-bank frames that
//   the per-frame weights select. Inputs "fbank_features" [1, frames, bins] and "weights"
//   [1, segmentation frames]; parameters name the graph's input and output.
// - "plda": the x-vector transform and PLDA projection of the folder's plda.npz and
//   xvec_transform.npz (see PldaModel). Input: embeddings [N, 256]; output: rho [N, 128].
// - "sileroVad": the folder's Silero graph (512 samples after 64 of context, state [2, 1, 128],
//   sr) run over each 4096-sample chunk in eight steps.
std::expected<std::unique_ptr<MLProgram>, MLModelError>
makeBuiltinProgram(const std::filesystem::path& folder, const MLModelDescription& description, int intraOpThreads);

// A chunk's speech probability from the probabilities of its eight Silero steps: their mean.
float sileroChunkProbability(std::span<const float> stepProbabilities) noexcept;

}  // namespace vocalbrook
