#include "NemotronStreamingConfig.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

namespace vocalbrook {

namespace {

using Json = nlohmann::json;

std::int64_t integer(const Json& document, const char* key, std::int64_t fallback)
{
    const auto found = document.find(key);
    if (found == document.end() || !found->is_number_integer()) return fallback;
    return found->get<std::int64_t>();
}

std::vector<std::int64_t> shape(const Json& document, const char* key, std::vector<std::int64_t> fallback)
{
    const auto found = document.find(key);
    if (found == document.end() || !found->is_array()) return fallback;
    std::vector<std::int64_t> sizes;
    for (const auto& size : *found) {
        if (!size.is_number_integer()) return fallback;
        sizes.push_back(size.get<std::int64_t>());
    }
    return sizes;
}

}  // namespace

std::expected<NemotronStreamingConfig, StreamingAsrError> NemotronStreamingConfig::load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const std::error_code code(errno, std::generic_category());
        return std::unexpected(StreamingAsrError::from(ASRError::fileAccessFailed(file, code.message())));
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json document = Json::parse(text.str(), nullptr, false);
    if (document.is_discarded()) {
        return std::unexpected(StreamingAsrError::from(
            ASRError::fileAccessFailed(file, "the metadata is not valid JSON")));
    }
    if (!document.is_object()) {
        return std::unexpected(StreamingAsrError::from(ASRError::processingFailed("Invalid metadata.json format")));
    }
    NemotronStreamingConfig config;
    config.sampleRate = integer(document, "sample_rate", 16000);
    config.melFeatures = integer(document, "mel_features", 128);
    config.chunkMelFrames = integer(document, "chunk_mel_frames", 112);
    config.chunkMs = integer(document, "chunk_ms", 1120);
    config.preEncodeCache = integer(document, "pre_encode_cache", 9);
    config.totalMelFrames = integer(document, "total_mel_frames", 121);
    config.vocabSize = integer(document, "vocab_size", 1024);
    config.blankIdx = integer(document, "blank_idx", 1024);
    config.encoderDim = integer(document, "encoder_dim", 1024);
    config.decoderHidden = integer(document, "decoder_hidden", 640);
    config.decoderLayers = integer(document, "decoder_layers", 2);
    config.cacheChannelShape = shape(document, "cache_channel_shape", {1, 24, 70, 1024});
    config.cacheTimeShape = shape(document, "cache_time_shape", {1, 24, 1024, 8});
    // Counts the chunk loop divides or multiplies by: nothing else would stop a bad file there.
    constexpr std::int64_t kMostFrames = std::numeric_limits<std::int32_t>::max() / 160;
    if (config.chunkMelFrames < 1 || config.chunkMelFrames > kMostFrames || config.melFeatures < 1
        || config.totalMelFrames < 1 || config.preEncodeCache < 0 || config.decoderLayers < 1
        || config.decoderHidden < 1 || config.blankIdx < 0 || config.blankIdx > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(StreamingAsrError::from(
            ASRError::processingFailed("metadata.json gives a chunk geometry outside the supported range")));
    }
    return config;
}

}  // namespace vocalbrook
