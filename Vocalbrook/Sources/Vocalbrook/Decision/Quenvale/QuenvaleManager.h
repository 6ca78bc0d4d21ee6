#pragma once

#include "QuenvaleTypes.h"

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalbrook {

// Picks one of 2–32 candidate texts for a context text with the QUENVALE decision model. Texts
// reach the model as bytes; the choice is the softmax of the live options' logits. One call at a
// time; nothing is kept between calls.
class QuenvaleManager {
public:
    static constexpr std::int64_t contextByteLimit = QuenvaleLimits::contextByteLimit;
    static constexpr std::int64_t optionByteLimit = QuenvaleLimits::optionByteLimit;
    static constexpr std::int64_t maximumOptions = QuenvaleLimits::maximumOptions;

    // Checks the model's description; a model that does not fit is refused with invalidModel.
    static std::expected<std::unique_ptr<QuenvaleManager>, QuenvaleError> make(std::shared_ptr<MLModel> model);

    // From the model cache (`cacheDirectory`, else the package's models folder), downloading
    // what is missing.
    static std::expected<std::unique_ptr<QuenvaleManager>, QuenvaleError>
    load(const std::optional<std::filesystem::path>& cacheDirectory, MLComputeUnits computeUnits,
         ProgressHandler progressHandler = {}, std::stop_token stopToken = {});

    // From a model on this computer: a compiled ".mlmodelc" folder or a ".mlpackage", given as a
    // path or a "file://" address.
    static std::expected<std::unique_ptr<QuenvaleManager>, QuenvaleError> loadFrom(std::string_view location,
                                                                                   MLComputeUnits computeUnits);

    static std::expected<void, QuenvaleError> validateModel(const MLModelDescription& description);

    std::expected<QuenvaleResult, QuenvaleError> score(std::string_view context, std::span<const std::string> options,
                                                       std::stop_token stopToken = {}) const;

private:
    explicit QuenvaleManager(std::shared_ptr<MLModel> model) : m_model(std::move(model)) {}

    static std::filesystem::path defaultCacheDirectory();

    std::shared_ptr<MLModel> m_model;
    mutable std::mutex m_mutex;
};

}  // namespace vocalbrook
