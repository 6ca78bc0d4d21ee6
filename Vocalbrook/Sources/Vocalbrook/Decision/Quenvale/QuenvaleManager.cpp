#include "QuenvaleManager.h"

#include "QuenvalePackage.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

struct Expected {
    std::string_view name;
    MLMultiArrayDataType type;
    std::vector<std::int64_t> shape;
};

const std::vector<Expected>& expectedInputs()
{
    static const std::vector<Expected> inputs{
        {"context_ids", MLMultiArrayDataType::int32, {1, QuenvaleLimits::contextByteLimit}},
        {"option_ids", MLMultiArrayDataType::int32,
         {1, QuenvaleLimits::maximumOptions, QuenvaleLimits::optionByteLimit}},
        {"option_mask", MLMultiArrayDataType::int32, {1, QuenvaleLimits::maximumOptions}},
    };
    return inputs;
}

const std::vector<Expected>& expectedOutputs()
{
    static const std::vector<Expected> outputs{
        {"logits", MLMultiArrayDataType::float32, {1, QuenvaleLimits::maximumOptions}},
        {"probabilities", MLMultiArrayDataType::float32, {1, QuenvaleLimits::maximumOptions}},
    };
    return outputs;
}

bool matches(const MLFeatureDescription* feature, const Expected& expected)
{
    return feature != nullptr && feature->dataType == expected.type && feature->shape == expected.shape;
}

std::expected<MLMultiArray::Pointer, QuenvaleError> makeArray(std::span<const std::int32_t> values,
                                                              std::vector<std::int64_t> shape)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    if (!array) return std::unexpected(QuenvaleError::modelFailed(array.error().userMessage()));
    std::memcpy((*array)->dataPointer(), values.data(), values.size_bytes());
    return *array;
}

std::expected<std::vector<float>, QuenvaleError> readOutput(std::string_view name, const MLFeatureProvider& features)
{
    const auto value = features.featureValue(name);
    const MLMultiArray::Pointer array = value ? value->multiArrayValue() : nullptr;
    const std::vector<std::int64_t> shape{1, QuenvaleLimits::maximumOptions};
    if (!array || array->shape() != shape || array->dataType() != MLMultiArrayDataType::float32) {
        return std::unexpected(QuenvaleError::invalidOutput(std::string(name) + " must be float32 [1, 32]"));
    }
    std::vector<float> values(static_cast<std::size_t>(QuenvaleLimits::maximumOptions));
    for (std::int64_t i = 0; i < QuenvaleLimits::maximumOptions; ++i) {
        values[static_cast<std::size_t>(i)] = static_cast<float>((*array)[i]);
    }
    return values;
}

bool hasOtherScheme(std::string_view location)
{
    const auto colon = location.find("://");
    return colon != std::string_view::npos && location.substr(0, colon) != "file";
}

}  // namespace

std::expected<void, QuenvaleError> QuenvaleManager::validateModel(const MLModelDescription& description)
{
    std::set<std::string> names;
    for (const auto& input : description.inputs) names.insert(input.name);
    std::set<std::string> wanted;
    for (const auto& input : expectedInputs()) wanted.emplace(input.name);
    if (names != wanted) return std::unexpected(QuenvaleError::invalidModel("Unexpected input names"));
    for (const auto& input : expectedInputs()) {
        if (!matches(description.input(input.name), input)) {
            return std::unexpected(QuenvaleError::invalidModel("Unexpected shape or type for " + std::string(input.name)));
        }
    }
    for (const auto& output : expectedOutputs()) {
        if (!matches(description.output(output.name), output)) {
            return std::unexpected(QuenvaleError::invalidModel("Unexpected shape or type for " + std::string(output.name)));
        }
    }
    return {};
}

std::expected<std::unique_ptr<QuenvaleManager>, QuenvaleError> QuenvaleManager::make(std::shared_ptr<MLModel> model)
{
    if (!model) return std::unexpected(QuenvaleError::invalidModel("No model"));
    if (auto valid = validateModel(model->modelDescription()); !valid) return std::unexpected(valid.error());
    return std::unique_ptr<QuenvaleManager>(new QuenvaleManager(std::move(model)));
}

fs::path QuenvaleManager::defaultCacheDirectory()
{
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

std::expected<std::unique_ptr<QuenvaleManager>, QuenvaleError>
QuenvaleManager::load(const std::optional<fs::path>& cacheDirectory, MLComputeUnits computeUnits,
                      ProgressHandler progressHandler, std::stop_token stopToken)
{
    const fs::path folder = cacheDirectory.value_or(defaultCacheDirectory());
    const std::string file(ModelNames::Quenvale::modelFile);
    auto models = ModelHub::loadModels(Repo::cuaS1Forms, {file}, folder, computeUnits,
                                       ModelLoadOptions{.variant = std::nullopt,
                                                        .config = DownloadConfig::defaults(),
                                                        .progressHandler = std::move(progressHandler),
                                                        .stopToken = stopToken});
    if (!models) {
        if (models.error().kind == DownloadError::Kind::cancelled) return std::unexpected(QuenvaleError::cancelled());
        return std::unexpected(QuenvaleError::downloadFailed(models.error().userMessage()));
    }
    const auto found = models->find(file);
    if (found == models->end() || !found->second) {
        return std::unexpected(QuenvaleError::invalidModel("Downloaded model is missing " + file));
    }
    return make(found->second);
}

std::expected<std::unique_ptr<QuenvaleManager>, QuenvaleError> QuenvaleManager::loadFrom(std::string_view location,
                                                                                         MLComputeUnits computeUnits)
{
    if (hasOtherScheme(location)) return std::unexpected(QuenvaleError::invalidModel("A local file URL is required"));
    if (location.starts_with("file://")) location.remove_prefix(std::string_view("file://").size());
    const fs::path path(location);
    const fs::path extension = path.extension();
    fs::path compiled = path;
    std::optional<fs::path> compiledCopy;
    if (extension == ".mlpackage") {
        auto package = QuenvalePackage::prepare(path);
        if (!package) return std::unexpected(package.error());
        auto result = MLModel::compileModel(package->url);
        if (!result) {
            package->cleanup();
            return std::unexpected(QuenvaleError::modelFailed(result.error().userMessage()));
        }
        // A package copied into its own folder is compiled beside it; move the compiled model out
        // before that folder goes.
        compiled = *result;
        compiledCopy = compiled.parent_path();
        if (package->temporaryDirectory) {
            std::string pattern = (fs::temp_directory_path() / "quenvale-compiled-XXXXXX").string();
            std::error_code error;
            if (::mkdtemp(pattern.data()) == nullptr) error = std::error_code(errno, std::generic_category());
            if (!error) fs::rename(compiled, fs::path(pattern) / compiled.filename(), error);
            package->cleanup();
            if (error) {
                std::error_code ignored;
                fs::remove_all(pattern, ignored);
                return std::unexpected(QuenvaleError::fileSystemFailed("Could not keep the compiled model: " +
                                                                       error.message()));
            }
            compiled = fs::path(pattern) / compiled.filename();
            compiledCopy = fs::path(pattern);
        }
    } else if (extension != ".mlmodelc") {
        return std::unexpected(QuenvaleError::invalidModel("Expected a .mlpackage or .mlmodelc URL"));
    }
    auto model = MLModel::load(compiled, MLModelConfiguration{.computeUnits = computeUnits});
    if (compiledCopy) {
        // Compiled for this load only; the loaded model no longer reads it.
        std::error_code ignored;
        fs::remove_all(*compiledCopy, ignored);
    }
    if (!model) return std::unexpected(QuenvaleError::modelFailed(model.error().userMessage()));
    return make(std::move(*model));
}

std::expected<QuenvaleResult, QuenvaleError> QuenvaleManager::score(std::string_view context,
                                                                    std::span<const std::string> options,
                                                                    std::stop_token stopToken) const
{
    std::scoped_lock lock(m_mutex);
    if (stopToken.stop_requested()) return std::unexpected(QuenvaleError::cancelled());
    auto input = QuenvaleInput::make(context, options);
    if (!input) return std::unexpected(input.error());

    auto contextIds = makeArray(input->contextIds, {1, contextByteLimit});
    if (!contextIds) return std::unexpected(contextIds.error());
    auto optionIds = makeArray(input->optionIds, {1, maximumOptions, optionByteLimit});
    if (!optionIds) return std::unexpected(optionIds.error());
    auto optionMask = makeArray(input->optionMask, {1, maximumOptions});
    if (!optionMask) return std::unexpected(optionMask.error());
    const MLDictionaryFeatureProvider features({{"context_ids", MLFeatureValue::fromMultiArray(*contextIds)},
                                                {"option_ids", MLFeatureValue::fromMultiArray(*optionIds)},
                                                {"option_mask", MLFeatureValue::fromMultiArray(*optionMask)}});
    auto prediction = m_model->prediction(features);
    if (!prediction) return std::unexpected(QuenvaleError::modelFailed(prediction.error().userMessage()));
    auto logits = readOutput("logits", **prediction);
    if (!logits) return std::unexpected(logits.error());
    auto probabilities = readOutput("probabilities", **prediction);
    if (!probabilities) return std::unexpected(probabilities.error());
    auto output = QuenvaleOutput::make(*logits, *probabilities, static_cast<std::int64_t>(options.size()));
    if (!output) return std::unexpected(output.error());
    return QuenvaleResult{.selectedIndex = output->selectedIndex,
                          .selectedOption = options[static_cast<std::size_t>(output->selectedIndex)],
                          .probabilities = std::move(output->probabilities),
                          .rawProbabilities = std::move(output->rawProbabilities),
                          .logits = std::move(output->logits),
                          .contextWasTruncated = input->contextWasTruncated,
                          .truncatedOptionIndices = std::move(input->truncatedOptionIndices)};
}

}  // namespace vocalbrook
