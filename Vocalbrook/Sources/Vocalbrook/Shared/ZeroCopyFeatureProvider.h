#pragma once

#include "MLFeatureProvider.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Hands a prepared set of named values to a model without copying the arrays, and chains one
// model's output into the next model's input. Immutable.
class ZeroCopyFeatureProvider : public MLFeatureProvider {
public:
    using Features = std::map<std::string, MLFeatureValue, std::less<>>;

    explicit ZeroCopyFeatureProvider(Features features) : m_features(std::move(features)) { }

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

    // A provider holding `provider`'s value `outputName` under `inputName`; none when it has no such value.
    static std::unique_ptr<ZeroCopyFeatureProvider> chain(const MLFeatureProvider& provider,
                                                          std::string_view outputName, std::string inputName);

protected:
    Features m_features;
};

// The diarizer's provider: the same, plus further features on chaining and batches of
// waveform–mask pairs.
class ZeroCopyDiarizerFeatureProvider final : public ZeroCopyFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(Features features) : ZeroCopyFeatureProvider(std::move(features)) { }

    // `additionalFeatures` with the chained value stored under `inputName` (replacing an entry of that name).
    static std::unique_ptr<ZeroCopyDiarizerFeatureProvider> chain(const MLFeatureProvider& provider,
                                                                  std::string_view outputName, std::string inputName,
                                                                  Features additionalFeatures);

    // One provider per pair up to the shorter list, each with "waveform" and "mask".
    static std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>>
    batchProvider(const std::vector<MLMultiArray::Pointer>& waveforms, const std::vector<MLMultiArray::Pointer>& masks);
};

}  // namespace vocalbrook
