#pragma once

#include "FsmnVadModels.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace vocalbrook {

// One stretch of speech, in milliseconds from the start (multiples of 10).
struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    friend bool operator==(const FsmnVadSegment&, const FsmnVadSegment&) = default;
};

std::ostream& operator<<(std::ostream& os, const FsmnVadSegment& segment);

// The decision over per-frame (10 ms) silence probabilities: a 20-frame window with hysteresis,
// a 350 ms look-back at the start, 800 ms of silence to end, 60 s at most per segment. Pure.
struct FsmnVadDecision {
    static constexpr float speechThreshold = 0.2F;  // silence probability at or below: speech
    static constexpr int window = 20;
    static constexpr int riseCount = 15;  // speech frames in the window that turn speech on
    static constexpr int fallCount = 15;  // at or below: speech off
    static constexpr std::int64_t lookBack = 35;
    static constexpr std::int64_t endSilence = 80;
    static constexpr std::int64_t endPlacement = 70;
    static constexpr std::int64_t longestSegment = 6000;

    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);
};

// Finds speech in a 16 kHz mono recording with the FSMN models, fed in overlapping chunks of
// 30.52 s. One call at a time; every call starts afresh.
class FsmnVadManager {
public:
    static constexpr std::int64_t chunkSamples = 488'320;
    static constexpr std::int64_t overlapFrames = 2;
    static constexpr std::int64_t hopSamples = 160;
    static constexpr std::int64_t featureWidth = 400;
    static constexpr std::int64_t buckets[] = {512, 1024, 2048, 3072};

    explicit FsmnVadManager(FsmnVadModels models) : m_models(std::move(models)) {}

    static std::expected<std::unique_ptr<FsmnVadManager>, ASRError>
    load(ProgressHandler progressHandler = {}, const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
         std::stop_token stopToken = {});

    std::expected<std::vector<FsmnVadSegment>, ASRError> detect(const std::filesystem::path& audioFile,
                                                                std::stop_token stopToken = {}) const;
    std::expected<std::vector<FsmnVadSegment>, ASRError> detect(std::span<const float> audio,
                                                                std::stop_token stopToken = {}) const;

    // One silence probability per 10 ms frame of the whole recording; the step detect() decides on.
    std::expected<std::vector<float>, ASRError> silenceProbabilities(std::span<const float> audio,
                                                                     std::stop_token stopToken = {}) const;

private:
    // The scorer's inputs one call reuses from chunk to chunk (the model reads them and keeps
    // nothing): a features array per bucket and the zero caches, made once, not per chunk.
    struct ChunkInputs {
        std::map<std::int64_t, MLMultiArray::Pointer> feats;
        std::map<std::string, MLFeatureValue, std::less<>> zeroCaches;
    };

    std::expected<std::vector<float>, ASRError> chunkSilence(std::span<const float> chunk, ChunkInputs& reused) const;

    FsmnVadModels m_models;
    mutable std::mutex m_mutex;
};

}  // namespace vocalbrook
