#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vocalbrook::testing {

enum class WeightStorage {
    inGraph,
    externalFile,  // initializers in "weights.bin" beside model.onnx
};

// Builds an ONNX graph from its text form (the ONNX text syntax; without a header it gets IR 8 and
// opset 17) with Debian's python3-onnx, checks it, and saves it with `descriptionJson` as a
// compiled model folder "<parent>/<folderName>" (coremldata.bin + model.onnx). Returns the folder;
// a graph the checker refuses fails the calling test.
std::filesystem::path writeCompiledModel(const std::filesystem::path& parent, std::string_view folderName,
                                         std::string_view graphText, std::string_view descriptionJson,
                                         WeightStorage weights = WeightStorage::inGraph);

// A model that honours the Silero contract: "audio_input" f32[1,4160], "hidden_state" and
// "cell_state" f32[1,128] in; the probability output, "new_hidden_state" and "new_cell_state" out.
// The probability rises with the RMS level of the 4096 chunk samples (above `level`: speech);
// the new hidden state is the old one plus 1 (a chunk counter) and the new cell state holds the
// first 128 samples the model was given (the 64 context samples, then the chunk's first 64).
std::string sileroGraph(float level = 0.01f, std::string_view probabilityOutputName = "vad_output");
std::string sileroDescription(std::string_view probabilityOutputName = "vad_output");

// The published Silero VAD v5 graph (the npm package's dist/silero_vad_v5.onnx) assembled as the
// package's voice-activity model folder: model.onnx and a description naming the built-in wrapper
// that runs it over 4096-sample chunks.
std::filesystem::path writeSileroV5Model(const std::filesystem::path& parent, std::string_view folderName);

// Threads of this process as the kernel lists them.
int processThreadCount();

}  // namespace vocalbrook::testing
