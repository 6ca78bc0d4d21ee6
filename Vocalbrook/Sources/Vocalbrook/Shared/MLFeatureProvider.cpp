#include "MLFeatureProvider.h"

namespace vocalbrook {

MLMultiArray::Pointer MLFeatureValue::multiArrayValue() const
{
    if (const auto* array = std::get_if<MLMultiArray::Pointer>(&m_value)) return *array;
    return nullptr;
}

std::optional<std::int64_t> MLFeatureValue::int64Value() const
{
    if (const auto* value = std::get_if<std::int64_t>(&m_value)) return *value;
    return std::nullopt;
}

std::optional<double> MLFeatureValue::doubleValue() const
{
    if (const auto* value = std::get_if<double>(&m_value)) return *value;
    return std::nullopt;
}

std::optional<std::string> MLFeatureValue::stringValue() const
{
    if (const auto* value = std::get_if<std::string>(&m_value)) return *value;
    return std::nullopt;
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const
{
    std::set<std::string> names;
    for (const auto& [name, value] : m_features) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(std::string_view name) const
{
    const auto found = m_features.find(name);
    if (found == m_features.end()) return std::nullopt;
    return found->second;
}

}  // namespace vocalbrook
