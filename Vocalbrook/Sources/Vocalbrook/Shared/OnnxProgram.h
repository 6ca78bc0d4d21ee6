#pragma once

#include "MLProgram.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vocalbrook {

// An ONNX graph run by ONNX Runtime on the CPU. Features reach the graph under its own names
// (`graphNames` maps a feature name to the graph's where they differ) and in its element types:
// an array of another type is converted (int32 to int64, float32 to float16, …), an array with
// padded rows or negative strides is copied dense; everything else is handed over as it lies.
// Outputs come back as arrays over the runtime's own memory, or written into a backing where the
// graph's output has a fixed shape equal to it.
class OnnxProgram final : public MLProgram {
public:
    static std::expected<std::unique_ptr<OnnxProgram>, MLModelError>
    load(const std::filesystem::path& graphFile, std::map<std::string, std::string> graphNames, int intraOpThreads);

    ~OnnxProgram() override;

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays& outputBackings) const override;
    // Every graph input must be among the input names and every output name a graph output.
    // Only the outputs asked for are computed; converted inputs reuse the slots' buffers. The
    // runtime's tensor over an array handed over as it lies is kept for the next call that passes
    // the very same array, and so is a bound backing's.
    std::expected<std::unique_ptr<Slots>, MLModelError> bindSlots(std::span<const std::string> inputNames,
                                                                 std::span<const std::string> outputNames) const override;
    std::expected<void, MLModelError> runSlots(Slots& slots, std::span<const MLMultiArray::Pointer> inputs,
                                               std::span<MLMultiArray::Pointer> outputs,
                                               std::span<const MLMultiArray::Pointer> backings) const override;

    // Writes the graph as ONNX Runtime's basic-level optimisation leaves it (constant folding,
    // redundant nodes removed) to `optimisedFile`: what compiling a model package produces.
    static std::expected<void, MLModelError> writeOptimised(const std::filesystem::path& graphFile,
                                                            const std::filesystem::path& optimisedFile);

    // The graph file's own metadata entries (metadata_props), read without running it.
    static std::expected<std::map<std::string, std::string>, MLModelError>
    customMetadata(const std::filesystem::path& graphFile);

    // The graph's inputs and outputs under their feature names.
    std::vector<std::string> inputFeatureNames() const;
    std::vector<std::string> outputFeatureNames() const;

private:
    struct Impl;
    explicit OnnxProgram(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vocalbrook
