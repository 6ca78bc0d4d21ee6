#pragma once

#include "VadTypes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vocalbrook {

// Turns per-chunk speech probabilities of one buffer (chunk i starts at sample i × 4096, 16 kHz)
// into speech segments: at least a minimum length, ended by a long enough silence, cut at the best
// silence when longer than the maximum, and widened by a margin without overlapping neighbours.
struct VadSpeechSegmenter {
    static constexpr std::int64_t chunkSize = 4096;
    static constexpr double sampleRate = 16000.0;

    // Sample ranges [start, end) before conversion to seconds.
    struct Range {
        std::int64_t start = 0;
        std::int64_t end = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    // The speech threshold: the manager's threshold, or negativeThreshold + offset (at most 1) when set.
    static float speechThreshold(const VadSegmentationConfig& config, float defaultThreshold);

    static std::vector<Range> ranges(std::span<const float> probabilities, std::int64_t totalSamples,
                                     const VadSegmentationConfig& config, float defaultThreshold);
    static std::vector<VadSegment> segments(std::span<const float> probabilities, std::int64_t totalSamples,
                                            const VadSegmentationConfig& config, float defaultThreshold);
};

// One step of the streaming detector's state machine, with hysteresis between a speech threshold
// and a lower silence threshold and a minimum silence before speech ends.
struct VadStreamPolicy {
    struct Step {
        bool triggered = false;
        std::optional<std::int64_t> tempEndSample;
        std::int64_t processedSamples = 0;
        std::optional<VadStreamEvent> event;
        friend bool operator==(const Step&, const Step&) = default;
    };

    static Step advance(const VadStreamState& state, float probability, std::int64_t chunkLength,
                        const VadSegmentationConfig& config, float defaultThreshold, bool returnSeconds,
                        int timeResolution);
};

}  // namespace vocalbrook
