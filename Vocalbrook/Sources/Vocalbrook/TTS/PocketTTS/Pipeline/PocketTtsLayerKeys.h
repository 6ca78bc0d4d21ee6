#pragma once

#include <Vocalbrook/Shared/MLModel.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The output names through which a conditioning or flow-LM model returns each layer's cache and
// position counter, in layer order, and the flow-LM model's transformer output and end logit.
struct PocketTtsLayerKeys {
    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;  // present for split key/value caches
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    enum class ModelKind { conditioner, flowLM };

    struct DiscoveryError {
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        Kind kind = Kind::shapeMismatch;
        std::string modelName;
        std::int64_t expected = 0;  // shapeMismatch: expected layers; positionMismatch: cache count
        std::int64_t actual = 0;  // the count found
        bool hasTransformer = false;
        bool hasEos = false;
        std::string description() const;
        friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;
    };

    // Recognises the outputs by their declared shapes, in the order the description lists them.
    static std::expected<PocketTtsLayerKeys, DiscoveryError> discover(const MLModel& model, ModelKind kind,
                                                                      std::int64_t expectedLayers, std::string_view modelName);
    static std::expected<PocketTtsLayerKeys, DiscoveryError> discover(const std::vector<MLFeatureDescription>& outputs,
                                                                      ModelKind kind, std::int64_t expectedLayers,
                                                                      std::string_view modelName);
    // The fixed names of the split-cache models.
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);

    static std::optional<std::int64_t> trailingNumber(std::string_view name);
    static std::optional<std::int64_t> cacheLayerIndex(std::string_view name);

    friend bool operator==(const PocketTtsLayerKeys&, const PocketTtsLayerKeys&) = default;
};

}  // namespace vocalbrook
