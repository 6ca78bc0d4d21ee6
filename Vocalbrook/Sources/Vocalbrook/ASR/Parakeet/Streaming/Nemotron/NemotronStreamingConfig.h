#pragma once

#include "Vocalbrook/ASR/StreamingAsrManager.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace vocalbrook {

// Geometry of an English Nemotron streaming bundle. Built in: the 2240 ms model; a bundle's
// "metadata.json" replaces it, its missing keys taking the 1120 ms model's values.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    // One mel frame is 160 samples whatever the sample rate.
    std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }

    // A value of the wrong type is no error: that key takes its default. Fails when the file
    // cannot be read, is not JSON, or is JSON but not an object ("Invalid metadata.json format"),
    // and refuses chunk or frame counts that are not positive or too large to count samples of.
    static std::expected<NemotronStreamingConfig, StreamingAsrError> load(const std::filesystem::path& metadataFile);

    friend bool operator==(const NemotronStreamingConfig&, const NemotronStreamingConfig&) = default;
};

}  // namespace vocalbrook
