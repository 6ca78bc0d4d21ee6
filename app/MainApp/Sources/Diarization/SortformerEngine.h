#pragma once

#include <Vocalbrook/Diarizer/Core/DiarizerModels.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// What the diarizer service reads of the fast streaming diarizer's finished timeline.
struct DiarizerSegment {
    int startFrame = 0;
    int endFrame = 0;
    float frameDurationSeconds = 0.08f;
};

struct DiarizerSpeaker {
    std::optional<std::string> name;
    std::vector<DiarizerSegment> finalizedSegments;
};

struct DiarizerTimelineConfig {
    int numSpeakers = 4;
    float frameDurationSeconds = 0.08f;
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    static DiarizerTimelineConfig sortformerDefault() { return {}; }
};

struct DiarizerTimeline {
    std::map<int, DiarizerSpeaker> speakers;  // by slot
    std::vector<float> finalizedPredictions;  // frame f, slot s at f × numSpeakers + s
    DiarizerTimelineConfig config;
};

// The fast engine with its models loaded: streams a whole file and returns the finished
// timeline. Blocking; the service calls it on a worker thread, one call at a time. A stop request
// ends the run before its next model step.
class SortformerEngine {
public:
    virtual ~SortformerEngine() = default;
    virtual std::expected<DiarizerTimeline, std::string> processComplete(const std::filesystem::path& audioFile,
                                                                         std::stop_token stop) = 0;
};

// How the fast mode gets its engine and its embedding models. Blocking loaders, run on a worker.
struct SortformerServices {
    // Makes the engine with the default configuration (4 speakers) and loads its models.
    std::function<std::expected<std::shared_ptr<SortformerEngine>, std::string>()> loadEngine;
    // The segmentation and WeSpeaker pair; absent: the speech package's default location.
    std::function<std::expected<vocalbrook::DiarizerModels, std::string>()> loadEmbeddingModels;
};
