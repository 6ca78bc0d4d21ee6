#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vocalbrook::testing {

// Builds a TorchScript module from `forwardSource` (a method taking and returning Dict[str, Tensor])
// with torch::jit::Module::define and saves it with `descriptionJson` as a compiled model folder
// "<parent>/<folderName>" (coremldata.bin + model.pt). Returns the folder.
std::filesystem::path writeCompiledModel(const std::filesystem::path& parent, std::string_view folderName,
                                         std::string_view forwardSource, std::string_view descriptionJson);

// A model that honours the Silero contract: "audio_input" f32[1,4160], "hidden_state" and
// "cell_state" f32[1,128] in; the probability output, "new_hidden_state" and "new_cell_state" out.
// The probability rises with the RMS level of the 4096 chunk samples (above `level`: speech);
// the new hidden state is the old one plus 1 (a chunk counter) and the new cell state holds the
// first 128 samples the model was given (the 64 context samples, then the chunk's first 64).
std::string sileroForwardSource(float level = 0.01f, std::string_view probabilityOutputName = "vad_output");
std::string sileroDescription(std::string_view probabilityOutputName = "vad_output");

// The inference runtime's intra-op thread count as it stands.
int torchIntraOpThreads();

}  // namespace vocalbrook::testing
