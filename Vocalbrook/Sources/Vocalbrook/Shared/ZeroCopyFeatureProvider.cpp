#include "ZeroCopyFeatureProvider.h"

#include <algorithm>

namespace vocalbrook {

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const
{
    std::set<std::string> names;
    for (const auto& [name, value] : m_features) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(std::string_view name) const
{
    const auto found = m_features.find(name);
    if (found == m_features.end()) return std::nullopt;
    return found->second;
}

std::unique_ptr<ZeroCopyFeatureProvider>
ZeroCopyFeatureProvider::chain(const MLFeatureProvider& provider, std::string_view outputName, std::string inputName)
{
    auto value = provider.featureValue(outputName);
    if (!value) return nullptr;
    Features features;
    features.emplace(std::move(inputName), std::move(*value));
    return std::make_unique<ZeroCopyFeatureProvider>(std::move(features));
}

std::unique_ptr<ZeroCopyDiarizerFeatureProvider>
ZeroCopyDiarizerFeatureProvider::chain(const MLFeatureProvider& provider, std::string_view outputName,
                                       std::string inputName, Features additionalFeatures)
{
    auto value = provider.featureValue(outputName);
    if (!value) return nullptr;
    additionalFeatures.insert_or_assign(std::move(inputName), std::move(*value));
    return std::make_unique<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>>
ZeroCopyDiarizerFeatureProvider::batchProvider(const std::vector<MLMultiArray::Pointer>& waveforms,
                                               const std::vector<MLMultiArray::Pointer>& masks)
{
    std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    const std::size_t count = std::min(waveforms.size(), masks.size());
    for (std::size_t i = 0; i < count; ++i) {
        Features features;
        features.emplace("waveform", MLFeatureValue::fromMultiArray(waveforms[i]));
        features.emplace("mask", MLFeatureValue::fromMultiArray(masks[i]));
        providers.push_back(std::make_unique<ZeroCopyDiarizerFeatureProvider>(std::move(features)));
    }
    return providers;
}

}  // namespace vocalbrook
