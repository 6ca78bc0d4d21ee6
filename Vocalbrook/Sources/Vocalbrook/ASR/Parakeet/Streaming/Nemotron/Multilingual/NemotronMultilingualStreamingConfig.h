#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Geometry, vocabulary constants and language prompts of one multilingual streaming model set,
// read from its "metadata.json". Built-in values are the 1120 ms model's.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    // One mel frame is 160 samples whatever the sample rate.
    std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }

    // A missing key or a value of the wrong kind takes its default. Fails when the file cannot be
    // read or parsed (the reader's or parser's description), or is JSON but not an object
    // ("Invalid multilingual metadata.json format"); refuses chunk frame counts that are not
    // positive or too large to count samples of.
    static std::expected<NemotronMultilingualStreamingConfig, ASRError> load(const std::filesystem::path& metadataFile);
    static std::expected<NemotronMultilingualStreamingConfig, ASRError> parse(std::string_view json);

    // The code unchanged, with "_" turned into "-", as language-REGION, and the language alone;
    // the first with an entry wins, else the default.
    std::int64_t promptId(std::optional<std::string_view> language) const;

    friend bool operator==(const NemotronMultilingualStreamingConfig&, const NemotronMultilingualStreamingConfig&) = default;
};

}  // namespace vocalbrook
