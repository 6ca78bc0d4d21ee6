#include "Vocalbrook/TTS/G2P/NeuralG2PSupport.h"

#include "Vocalbrook/TTS/Shared/TtsCacheDirectory.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vocalbrook {

NeuralG2PSettings NeuralG2PSettings::processDefaults()
{
    return {
        [] { return TtsCacheDirectory::ensure(); },
        [](std::string_view name) -> std::optional<std::string> {
            if (const char* value = std::getenv(std::string(name).c_str())) {
                return std::string(value);
            }
            return std::nullopt;
        },
    };
}

namespace NeuralG2P {

std::filesystem::path modelFolder(const std::filesystem::path& cacheFolder)
{
    return cacheFolder / "Models" / "kokoro";
}

std::expected<MLMultiArray::Pointer, MLModelError> idRow(const std::vector<std::int32_t>& ids)
{
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(ids.size())}, MLMultiArrayDataType::int32);
    if (!array) {
        return array;
    }
    auto* data = static_cast<std::int32_t*>((*array)->dataPointer());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        data[i] = ids[i];
    }
    return array;
}

std::int64_t greedyIndex(const MLMultiArray& logits, std::int64_t position)
{
    const auto& shape = logits.shape();
    if (shape.empty() || shape.back() <= 0) {
        return 0;
    }
    const std::int64_t vocabulary = shape.back();
    const std::int64_t rows = logits.count() / vocabulary;
    // A logits array shorter than the sequence: its last row is the newest position.
    const std::int64_t row = position < rows ? position : rows - 1;
    if (row < 0) {
        return 0;
    }
    std::int64_t best = 0;
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        // The common case, read in place: this runs once per decoder step over the whole vocabulary.
        const float* scores = static_cast<const float*>(logits.dataPointer()) + row * vocabulary;
        float bestScore = -std::numeric_limits<float>::infinity();
        for (std::int64_t j = 0; j < vocabulary; ++j) {
            if (scores[j] > bestScore) {
                bestScore = scores[j];
                best = j;
            }
        }
        return best;
    }
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::int64_t j = 0; j < vocabulary; ++j) {
        const double score = logits[row * vocabulary + j];
        if (score > bestScore) {
            bestScore = score;
            best = j;
        }
    }
    return best;
}

std::set<std::string> StepFeatures::featureNames() const
{
    std::set<std::string> names;
    for (const auto& [name, array] : m_entries) {
        names.emplace(name);
    }
    return names;
}

std::optional<MLFeatureValue> StepFeatures::featureValue(std::string_view name) const
{
    for (const auto& [entryName, array] : m_entries) {
        if (entryName == name) {
            return MLFeatureValue::fromMultiArray(array);
        }
    }
    return std::nullopt;
}

ModelStep::ModelStep(std::shared_ptr<MLModel> model, std::vector<std::string> inputNames, std::string outputName)
    : m_model(std::move(model)), m_inputNames(std::move(inputNames)), m_outputName(std::move(outputName))
{
    if (m_model) {
        if (auto bound = m_model->bind(m_inputNames, {m_outputName})) {
            m_bound.emplace(std::move(*bound));
        }
    }
}

MLMultiArray::Pointer ModelStep::run(std::span<const MLMultiArray::Pointer> inputs)
{
    if (m_bound) {
        MLMultiArray::Pointer output;
        if (!m_bound->run(inputs, std::span(&output, 1))) {
            return nullptr;
        }
        return output;
    }
    if (!m_model) {
        return nullptr;
    }
    std::vector<StepFeatures::Entry> entries;
    for (std::size_t i = 0; i < m_inputNames.size() && i < inputs.size(); ++i) {
        entries.emplace_back(m_inputNames[i], inputs[i]);
    }
    const auto predicted = m_model->prediction(StepFeatures(std::move(entries)));
    if (!predicted) {
        return nullptr;
    }
    const auto value = (*predicted)->featureValue(m_outputName);
    return value ? value->multiArrayValue() : nullptr;
}

std::expected<DecoderSteps, MLModelError> DecoderSteps::make(std::int64_t capacity)
{
    DecoderSteps steps;
    steps.m_capacity = std::max<std::int64_t>(capacity, 1);
    auto ids = MLMultiArray::make({steps.m_capacity}, MLMultiArrayDataType::int32);
    auto positions = MLMultiArray::make({steps.m_capacity}, MLMultiArrayDataType::int32);
    if (!ids || !positions) {
        return std::unexpected(!ids ? ids.error() : positions.error());
    }
    steps.m_ids = std::move(*ids);
    steps.m_positions = std::move(*positions);
    return steps;
}

namespace {

std::expected<MLMultiArray::Pointer, MLModelError> viewOf(const MLMultiArray::Pointer& storage,
                                                          std::vector<std::int64_t> shape)
{
    std::vector<std::int64_t> strides = MLMultiArray::contiguousStrides(shape);
    return MLMultiArray::view(storage->storage(), storage->dataPointer(), std::move(shape), storage->dataType(),
                              std::move(strides));
}

MLModelError tooLong(std::int64_t n)
{
    return MLModelError{MLModelError::Kind::invalidArray, std::to_string(n) + " decoder positions"};
}

}  // namespace

std::expected<MLMultiArray::Pointer, MLModelError> DecoderSteps::ids(const std::vector<std::int32_t>& values)
{
    const auto n = static_cast<std::int64_t>(values.size());
    if (n > m_capacity) {
        return std::unexpected(tooLong(n));
    }
    std::ranges::copy(values, static_cast<std::int32_t*>(m_ids->dataPointer()));
    return viewOf(m_ids, {1, n});
}

std::expected<MLMultiArray::Pointer, MLModelError> DecoderSteps::positions(std::int64_t n, std::int32_t first)
{
    if (n > m_capacity) {
        return std::unexpected(tooLong(n));
    }
    auto* data = static_cast<std::int32_t*>(m_positions->dataPointer());
    for (std::int64_t i = 0; i < n; ++i) {
        data[i] = first + static_cast<std::int32_t>(i);
    }
    return viewOf(m_positions, {1, n});
}

std::expected<MLMultiArray::Pointer, MLModelError> CausalMasks::mask(std::int64_t n)
{
    if (n < 1) {
        return std::unexpected(tooLong(n));
    }
    if (static_cast<std::size_t>(n) > m_byLength.size()) {
        m_byLength.resize(static_cast<std::size_t>(n));
    }
    MLMultiArray::Pointer& kept = m_byLength[static_cast<std::size_t>(n - 1)];
    if (!kept) {
        auto made = MLMultiArray::make({1, n, n}, MLMultiArrayDataType::float32);
        if (!made) {
            return std::unexpected(made.error());
        }
        auto* data = static_cast<float*>((*made)->dataPointer());
        for (std::int64_t i = 0; i + 1 < n; ++i) {
            std::fill_n(data + i * n + i + 1, n - i - 1, m_above);
        }
        kept = std::move(*made);
    }
    return kept;
}

}  // namespace NeuralG2P

}  // namespace vocalbrook
