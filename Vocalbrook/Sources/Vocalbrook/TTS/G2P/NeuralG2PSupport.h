#pragma once

#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vocalbrook {

// Where the neural grapheme-to-phoneme models find their files and how they read the
// environment. The shared instances use the synthesis cache folder and the process environment;
// tests give their own.
struct NeuralG2PSettings {
    std::function<std::expected<std::filesystem::path, std::error_code>()> cacheFolder;
    std::function<std::optional<std::string>(std::string_view name)> readEnvironment;

    static NeuralG2PSettings processDefaults();
};

namespace NeuralG2P {

// "<cache>/Models/kokoro".
std::filesystem::path modelFolder(const std::filesystem::path& cacheFolder);

// A [1, n] int32 array of the ids.
std::expected<MLMultiArray::Pointer, MLModelError> idRow(const std::vector<std::int32_t>& ids);

// The index with the greatest score in the logits row of position `position` (the last dimension
// holds the scores): strictly greater wins, so ties go to the lowest index and NaN never wins;
// 0 when nothing beats negative infinity or there are no scores.
std::int64_t greedyIndex(const MLMultiArray& logits, std::int64_t position);

// A decoder step's inputs under fixed names (string literals), answered without building a map:
// the step runs many times a word.
class StepFeatures final : public MLFeatureProvider {
public:
    using Entry = std::pair<std::string_view, MLMultiArray::Pointer>;
    explicit StepFeatures(std::initializer_list<Entry> entries) : m_entries(entries) {}
    explicit StepFeatures(std::vector<Entry> entries) : m_entries(std::move(entries)) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

private:
    std::vector<Entry> m_entries;
};

// A model run many times with the same inputs for one output: bound once where the model allows
// it, else through prediction() by name, which then reports what is wrong. One thread at a time.
class ModelStep {
public:
    ModelStep() = default;
    ModelStep(std::shared_ptr<MLModel> model, std::vector<std::string> inputNames, std::string outputName);

    // The output, or null when the prediction failed or did not give it. `inputs` in the order
    // of the names.
    MLMultiArray::Pointer run(std::span<const MLMultiArray::Pointer> inputs);

private:
    std::shared_ptr<MLModel> m_model;
    std::vector<std::string> m_inputNames;
    std::string m_outputName;
    std::optional<MLBoundPrediction> m_bound;
};

// The decoder's inputs that grow by one position a step, over memory made once per word: each
// step's arrays are views of it, so a step allocates no array memory of its own.
class DecoderSteps {
public:
    // Room for `capacity` positions.
    static std::expected<DecoderSteps, MLModelError> make(std::int64_t capacity);

    // A [1, n] int32 array of the ids (n at most the capacity).
    std::expected<MLMultiArray::Pointer, MLModelError> ids(const std::vector<std::int32_t>& values);
    // A [1, n] int32 array of first, first + 1, …
    std::expected<MLMultiArray::Pointer, MLModelError> positions(std::int64_t n, std::int32_t first);

private:
    std::int64_t m_capacity = 0;
    MLMultiArray::Pointer m_ids;
    MLMultiArray::Pointer m_positions;
};

// [1, n, n] float32 causal masks (0 on and below the diagonal, `above` over it), each made once
// and kept: a mask depends on its length only, and models read their inputs without changing them.
class CausalMasks {
public:
    explicit CausalMasks(float above) : m_above(above) {}

    std::expected<MLMultiArray::Pointer, MLModelError> mask(std::int64_t n);

private:
    float m_above;
    std::vector<MLMultiArray::Pointer> m_byLength;
};

}  // namespace NeuralG2P

}  // namespace vocalbrook
