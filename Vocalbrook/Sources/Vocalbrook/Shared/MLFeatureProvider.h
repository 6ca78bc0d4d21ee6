#pragma once

#include "MLMultiArray.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace vocalbrook {

// One named value handed to or returned by a model. Multi-arrays are held by reference.
class MLFeatureValue {
public:
    static MLFeatureValue fromMultiArray(MLMultiArray::Pointer array) { return MLFeatureValue(std::move(array)); }
    static MLFeatureValue fromInt64(std::int64_t value) { return MLFeatureValue(value); }
    static MLFeatureValue fromDouble(double value) { return MLFeatureValue(value); }
    static MLFeatureValue fromString(std::string value) { return MLFeatureValue(std::move(value)); }

    // The array, or null when the value is not a multi-array.
    MLMultiArray::Pointer multiArrayValue() const;
    std::optional<std::int64_t> int64Value() const;
    std::optional<double> doubleValue() const;
    std::optional<std::string> stringValue() const;

private:
    using Storage = std::variant<MLMultiArray::Pointer, std::int64_t, double, std::string>;
    template <class T>
    explicit MLFeatureValue(T value) : m_value(std::move(value))
    {
    }
    Storage m_value;
};

// A set of named feature values a model reads its inputs from, or returns as its outputs.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(std::string_view name) const = 0;
};

// A provider over a map of names to values.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue, std::less<>> features)
        : m_features(std::move(features))
    {
    }

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;
    const std::map<std::string, MLFeatureValue, std::less<>>& features() const noexcept { return m_features; }

private:
    std::map<std::string, MLFeatureValue, std::less<>> m_features;
};

}  // namespace vocalbrook
