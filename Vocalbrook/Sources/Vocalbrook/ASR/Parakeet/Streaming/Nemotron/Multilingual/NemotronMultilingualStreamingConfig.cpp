#include "NemotronMultilingualStreamingConfig.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace vocalbrook {

namespace {

// A JSON number with an exact integer value in the signed 64-bit range.
std::optional<std::int64_t> exactInteger(const nlohmann::json& value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::floor(number) != number || number < -9.2233720368547758e18
            || number >= 9.2233720368547758e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> integerList(const nlohmann::json& value)
{
    if (!value.is_array()) return std::nullopt;
    std::vector<std::int64_t> list;
    for (const auto& element : value) {
        const auto number = exactInteger(element);
        if (!number) return std::nullopt;
        list.push_back(*number);
    }
    return list;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string uppered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

std::expected<NemotronMultilingualStreamingConfig, ASRError> NemotronMultilingualStreamingConfig::load(
    const std::filesystem::path& metadataFile)
{
    std::ifstream stream(metadataFile, std::ios::binary);
    if (!stream) {
        return std::unexpected(ASRError::fileAccessFailed(metadataFile, "The file could not be read."));
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return parse(text.str());
}

std::expected<NemotronMultilingualStreamingConfig, ASRError> NemotronMultilingualStreamingConfig::parse(std::string_view json)
{
    nlohmann::json document;
    try {
        document = vocalbrook::parseJsonOrThrow(json);
    } catch (const nlohmann::json::exception& failure) {
        return std::unexpected(ASRError::modelFailed(failure.what()));
    }
    if (!document.is_object()) return std::unexpected(ASRError::processingFailed("Invalid multilingual metadata.json format"));

    NemotronMultilingualStreamingConfig config;
    const auto integer = [&](const char* key, std::int64_t fallback) {
        const auto found = document.find(key);
        if (found == document.end()) return fallback;
        return exactInteger(*found).value_or(fallback);
    };
    config.chunkMelFrames = integer("chunk_mel_frames", 112);
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / 160;
    if (config.chunkMelFrames <= 0 || config.chunkMelFrames > largest) {
        return std::unexpected(ASRError::processingFailed("Invalid multilingual metadata.json: chunk_mel_frames out of range"));
    }
    config.sampleRate = integer("sample_rate", 16000);
    config.melFeatures = integer("mel_features", 128);
    config.chunkMs = integer("chunk_ms", config.chunkMelFrames * 10);
    config.preEncodeCache = integer("pre_encode_cache", 9);
    config.totalMelFrames = integer("total_mel_frames", config.chunkMelFrames + 9);
    config.vocabSize = integer("vocab_size", 13087);
    config.blankIdx = integer("blank_idx", config.vocabSize);
    config.encoderDim = integer("encoder_dim", 1024);
    config.decoderHidden = integer("decoder_hidden", 640);
    config.decoderLayers = integer("decoder_layers", 2);
    if (const auto found = document.find("cache_channel_shape"); found != document.end()) {
        if (auto list = integerList(*found)) config.cacheChannelShape = std::move(*list);
    }
    if (const auto found = document.find("cache_time_shape"); found != document.end()) {
        if (auto list = integerList(*found)) config.cacheTimeShape = std::move(*list);
    }
    config.numPrompts = integer("num_prompts", 128);
    config.defaultPromptId = integer("default_prompt_id", 101);
    if (const auto found = document.find("prompt_dictionary"); found != document.end() && found->is_object()) {
        std::map<std::string, std::int64_t> prompts;
        bool whole = true;
        for (const auto& [key, value] : found->items()) {
            const auto number = exactInteger(value);
            if (!number) {
                whole = false;
                break;
            }
            prompts[key] = *number;
        }
        if (whole) config.promptDictionary = std::move(prompts);
    }
    if (const auto found = document.find("lang_tag_token_ids"); found != document.end()) {
        if (auto list = integerList(*found)) config.langTagTokenIds = std::set<std::int64_t>(list->begin(), list->end());
    }
    return config;
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> language) const
{
    if (!language || language->empty()) return defaultPromptId;
    const auto lookup = [&](const std::string& key) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(key);
        if (found == promptDictionary.end()) return std::nullopt;
        return found->second;
    };
    const std::string code(*language);
    if (auto id = lookup(code)) return *id;
    std::string normalised = code;
    std::replace(normalised.begin(), normalised.end(), '_', '-');
    if (auto id = lookup(normalised)) return *id;
    // At most one cut, at the first "-" that leaves a piece before it; empty pieces dropped.
    std::vector<std::string> pieces;
    const auto cut = normalised.find_first_not_of('-');
    if (cut != std::string::npos) {
        const auto dash = normalised.find('-', cut);
        pieces.push_back(normalised.substr(cut, dash == std::string::npos ? std::string::npos : dash - cut));
        if (dash != std::string::npos) {
            std::string rest = normalised.substr(dash + 1);
            if (!rest.empty()) pieces.push_back(std::move(rest));
        }
    }
    if (pieces.size() == 2) {
        if (auto id = lookup(lowered(pieces[0]) + "-" + uppered(pieces[1]))) return *id;
    }
    if (!pieces.empty()) {
        if (auto id = lookup(lowered(pieces[0]))) return *id;
    }
    return defaultPromptId;
}

}  // namespace vocalbrook
