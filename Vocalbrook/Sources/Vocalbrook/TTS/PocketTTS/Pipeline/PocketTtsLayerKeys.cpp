#include "PocketTtsLayerKeys.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

namespace vocalbrook {

namespace {

std::optional<std::int64_t> decimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0)) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

void sortByKey(std::vector<std::string>& names, std::optional<std::int64_t> (*key)(std::string_view))
{
    const auto keyOf = [key](const std::string& name) { return key(name).value_or(std::numeric_limits<std::int64_t>::max()); };
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const auto ka = keyOf(a);
        const auto kb = keyOf(b);
        return ka != kb ? ka < kb : a < b;
    });
}

const std::vector<std::int64_t> cacheShape{2, 1, 512, 16, 64};
const std::vector<std::int64_t> positionShape{1};
const std::vector<std::int64_t> transformerShape{1, 1, 1024};
const std::vector<std::int64_t> logitShape{1, 1, 1};

}  // namespace

std::string PocketTtsLayerKeys::DiscoveryError::description() const
{
    switch (kind) {
    case Kind::shapeMismatch:
        return "PocketTTS layer-key discovery on " + modelName + ": expected " + std::to_string(expected) + " cache outputs, found "
            + std::to_string(actual);
    case Kind::positionMismatch:
        return "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(expected) + " cache outputs but "
            + std::to_string(actual) + " position outputs";
    case Kind::missingFlowLMOutputs:
        return "PocketTTS " + modelName + " missing flowlm outputs (transformer=" + (hasTransformer ? "true" : "false")
            + ", eos=" + (hasEos ? "true" : "false") + ")";
    }
    return modelName;
}

std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name)
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    std::int32_t start = text.length();
    while (start > 0) {
        const std::int32_t previous = text.moveIndex32(start, -1);
        if (u_getIntPropertyValue(text.char32At(previous), UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
        start = previous;
    }
    if (start == text.length()) return std::nullopt;
    std::string suffix;
    text.tempSubString(start).toUTF8String(suffix);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return decimal(suffix);
}

std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name)
{
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const auto cut = rest.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    const auto n = decimal(rest.substr(0, cut));
    if (!n) return std::nullopt;
    return (*n - 1) / 2;
}

std::expected<PocketTtsLayerKeys, PocketTtsLayerKeys::DiscoveryError>
PocketTtsLayerKeys::discover(const MLModel& model, ModelKind kind, std::int64_t expectedLayers, std::string_view modelName)
{
    return discover(model.modelDescription().outputs, kind, expectedLayers, modelName);
}

std::expected<PocketTtsLayerKeys, PocketTtsLayerKeys::DiscoveryError>
PocketTtsLayerKeys::discover(const std::vector<MLFeatureDescription>& outputs, ModelKind kind, std::int64_t expectedLayers,
                             std::string_view modelName)
{
    std::vector<std::string> caches;
    std::vector<std::string> positions;
    std::optional<std::string> transformer;
    std::optional<std::string> eos;
    for (const MLFeatureDescription& output : outputs) {
        if (output.shape.empty()) continue;  // no shape declared: nothing to recognise it by
        if (output.shape == cacheShape) caches.push_back(output.name);
        else if (output.shape == positionShape) positions.push_back(output.name);
        else if (output.shape == transformerShape) transformer = output.name;
        else if (output.shape == logitShape) eos = output.name;
    }
    sortByKey(caches, &cacheLayerIndex);
    sortByKey(positions, &trailingNumber);
    const std::string name(modelName);
    if (static_cast<std::int64_t>(caches.size()) != expectedLayers)
        return std::unexpected(DiscoveryError{DiscoveryError::Kind::shapeMismatch, name, expectedLayers,
                                              static_cast<std::int64_t>(caches.size())});
    if (static_cast<std::int64_t>(positions.size()) != expectedLayers)
        return std::unexpected(DiscoveryError{DiscoveryError::Kind::positionMismatch, name, expectedLayers,
                                              static_cast<std::int64_t>(positions.size())});
    PocketTtsLayerKeys keys{std::move(caches), std::nullopt, std::move(positions), std::nullopt, std::nullopt};
    if (kind == ModelKind::flowLM) {
        if (!transformer || !eos)
            return std::unexpected(DiscoveryError{DiscoveryError::Kind::missingFlowLMOutputs, name, 0, 0, transformer.has_value(),
                                                  eos.has_value()});
        keys.transformerOut = std::move(transformer);
        keys.eosLogit = std::move(eos);
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind)
{
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

}  // namespace vocalbrook
