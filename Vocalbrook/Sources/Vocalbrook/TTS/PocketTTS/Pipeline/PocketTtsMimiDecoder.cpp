#include "PocketTtsMimiDecoder.h"

#include "PocketTtsLayerKeys.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace vocalbrook {

namespace {

std::string shapeList(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

const std::vector<std::int64_t> audioShape{1, 1, 1920};

}  // namespace

const std::array<std::string_view, 24> PocketTtsMimiKeys::canonicalStateOrder{
    "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",     "attn1_offset",     "conv0_prev",
    "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first", "res0_conv1_prev",  "res0_conv1_first",
    "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first", "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",
    "res2_conv0_prev",  "res2_conv0_first", "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
};

std::string PocketTtsMimiKeys::DiscoveryError::description() const
{
    if (kind == Kind::missingAudioOutput) return "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output";
    return "PocketTTS Mimi decoder: no output of shape " + shapeList(shape) + " for state input '" + name + "'";
}

std::expected<PocketTtsMimiKeys, PocketTtsMimiKeys::DiscoveryError> PocketTtsMimiKeys::discover(const MLModel& model)
{
    return discover(model.modelDescription());
}

std::expected<PocketTtsMimiKeys, PocketTtsMimiKeys::DiscoveryError> PocketTtsMimiKeys::discover(const MLModelDescription& description)
{
    PocketTtsMimiKeys keys;
    const auto audio = std::find_if(description.outputs.begin(), description.outputs.end(),
                                    [](const MLFeatureDescription& output) { return output.shape == audioShape; });
    if (audio == description.outputs.end()) return std::unexpected(DiscoveryError{DiscoveryError::Kind::missingAudioOutput, {}, {}});
    keys.audioOutput = audio->name;
    for (const MLFeatureDescription& input : description.inputs) {
        if (input.name != "latent" && !input.shape.empty()) keys.stateShapes[input.name] = input.shape;
    }
    std::set<std::string> exact;
    std::map<std::vector<std::int64_t>, std::vector<std::string>> candidates;
    for (const MLFeatureDescription& output : description.outputs) {
        if (output.name == keys.audioOutput) continue;
        if (keys.stateShapes.contains(output.name)) exact.insert(output.name);
        else if (!output.shape.empty()) candidates[output.shape].push_back(output.name);
    }
    for (auto& [shape, names] : candidates) {
        std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const auto ka = PocketTtsLayerKeys::trailingNumber(a).value_or(std::numeric_limits<std::int64_t>::max());
            const auto kb = PocketTtsLayerKeys::trailingNumber(b).value_or(std::numeric_limits<std::int64_t>::max());
            return ka != kb ? ka < kb : a < b;
        });
    }
    for (const std::string_view canonical : canonicalStateOrder) {
        const std::string name(canonical);
        const auto shape = keys.stateShapes.find(name);
        if (shape == keys.stateShapes.end()) continue;
        if (exact.contains(name)) {
            keys.stateMapping.emplace_back(name, name);
            continue;
        }
        auto list = candidates.find(shape->second);
        if (list == candidates.end() || list->second.empty())
            return std::unexpected(DiscoveryError{DiscoveryError::Kind::unmatchedStateInput, name, shape->second});
        keys.stateMapping.emplace_back(name, list->second.front());
        list->second.erase(list->second.begin());
    }
    return keys;
}

namespace PocketTtsSynthesizer {

std::expected<std::vector<float>, PocketTtsFailure> readFloatArray(const MLMultiArray& array, std::int64_t count, std::string_view what)
{
    if (array.count() < count)
        return std::unexpected(PocketTTSError::processingFailed(std::string(what) + " holds " + std::to_string(array.count())
                                                                + " values, expected at least " + std::to_string(count)));
    std::vector<float> values(static_cast<std::size_t>(count));
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous() && !array.hasNegativeStrides()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
    }
    return values;
}

std::expected<MimiState, PocketTtsFailure> loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& mimiKeys)
{
    const auto folder = languageRoot / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        auto tensor = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        if (!tensor) return std::unexpected(tensor.error());
        const std::int64_t count = (*tensor)->count();
        if (count > 0) {
            std::ifstream file(folder / (name + ".bin"), std::ios::binary);
            if (file) {
                std::ostringstream bytes;
                bytes << file.rdbuf();
                const std::string data = bytes.str();
                if (static_cast<std::int64_t>(data.size()) == count * 4) std::memcpy((*tensor)->dataPointer(), data.data(), data.size());
            }
        }
        state.tensors[name] = std::move(*tensor);
    }
    return state;
}

std::expected<std::vector<float>, PocketTtsFailure> runMimiDecoder(const std::vector<float>& latent, MimiState& state, const MLModel& model,
                                                                   const PocketTtsMimiKeys& mimiKeys)
{
    if (latent.size() < 32)
        return std::unexpected(PocketTTSError::processingFailed("Mimi decoder latent holds " + std::to_string(latent.size())
                                                                + " values, expected 32"));
    auto latentArray = MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32);
    if (!latentArray) return std::unexpected(latentArray.error());
    std::memcpy((*latentArray)->dataPointer(), latent.data(), 32 * sizeof(float));
    std::map<std::string, MLFeatureValue, std::less<>> inputs;
    inputs.emplace("latent", MLFeatureValue::fromMultiArray(std::move(*latentArray)));
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        const auto found = state.tensors.find(input);
        if (found == state.tensors.end()) return std::unexpected(PocketTTSError::processingFailed("Mimi state missing tensor '" + input + "'"));
        inputs.emplace(input, MLFeatureValue::fromMultiArray(found->second));
    }
    const auto result = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    if (!result) return std::unexpected(result.error());
    const auto audioValue = (*result)->featureValue(mimiKeys.audioOutput);
    const auto audio = audioValue ? audioValue->multiArrayValue() : nullptr;
    if (!audio) return std::unexpected(PocketTTSError::processingFailed("Missing Mimi audio output"));
    auto samples = readFloatArray(*audio, 1920, "Mimi audio output");
    if (!samples) return std::unexpected(samples.error());
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        const auto value = (*result)->featureValue(output);
        auto next = value ? value->multiArrayValue() : nullptr;
        if (!next)
            return std::unexpected(PocketTTSError::processingFailed("Missing Mimi state output: " + output + " (for " + input + ")"));
        state.tensors[input] = std::move(next);
    }
    return samples;
}

}  // namespace PocketTtsSynthesizer

}  // namespace vocalbrook
