#pragma once

#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

struct VadConfig {
    float defaultThreshold = 0.85f;  // a chunk at or above it is voiced
    bool debugMode = false;  // carried, changes nothing
    MLComputeUnits computeUnits = MLComputeUnits::cpuAndNeuralEngine;

    // The package default: 0.85, off, CPU and Neural Engine. The same as VadConfig{}.
    static VadConfig defaultConfig() { return {}; }
    friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

// The recurrent state carried from one chunk to the next.
struct VadState {
    static constexpr std::size_t contextLength = 64;
    static constexpr std::size_t stateWidth = 128;

    std::vector<float> hiddenState;  // 128 values
    std::vector<float> cellState;  // 128 values
    std::vector<float> context;  // the last 64 samples of the previous chunk

    static VadState initial();
    friend bool operator==(const VadState&, const VadState&) = default;
};

struct VadResult {
    float probability = 0.0f;
    bool isVoiceActive = false;
    double processingTime = 0.0;  // seconds
    VadState outputState;
};

struct VadError {
    enum class Kind {
        modelProcessingFailed,
        notInitialized,
        modelLoadingFailed,
        // The audio of a file or buffer could not be converted; the converter's error, unchanged.
        audioConversionFailed,
    };

    Kind kind = Kind::modelProcessingFailed;
    std::string message;  // modelProcessingFailed
    std::optional<AudioConverterError> conversionError;  // audioConversionFailed

    static VadError modelProcessingFailed(std::string message)
    {
        return {Kind::modelProcessingFailed, std::move(message), {}};
    }
    static VadError of(Kind kind) { return {kind, {}, {}}; }

    std::string userMessage() const;
    friend bool operator==(const VadError&, const VadError&) = default;
};

std::string_view toString(VadError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, VadError::Kind kind);

// Settings of whole-buffer segmentation and of the streaming detector.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;  // s, ≥ 0
    double minSilenceDuration = 0.75;  // s, ≥ 0
    double maxSpeechDuration = 14.0;  // s, > 0; infinity: no limit
    double speechPadding = 0.1;  // s, ≥ 0
    float silenceThresholdForSplit = 0.3f;  // 0 … 1
    std::optional<float> negativeThreshold;  // 0 … 1
    float negativeThresholdOffset = 0.15f;  // ≥ 0
    double minSilenceAtMaxSpeech = 0.098;  // s, ≥ 0
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    static VadSegmentationConfig defaultConfig() { return {}; }

    // False for a value outside its range (NaN included): such a configuration is a caller's error.
    bool isValid() const;
    // The set negative threshold, else max(base − offset, 0.01).
    float effectiveNegativeThreshold(float baseThreshold) const;

    friend bool operator==(const VadSegmentationConfig&, const VadSegmentationConfig&) = default;
};

// A speech region, in seconds from the start of the buffer.
struct VadSegment {
    double startTime = 0.0;
    double endTime = 0.0;

    double duration() const { return endTime - startTime; }
    std::int64_t startSample(double sampleRate) const { return static_cast<std::int64_t>(startTime * sampleRate); }
    std::int64_t endSample(double sampleRate) const { return static_cast<std::int64_t>(endTime * sampleRate); }
    std::int64_t sampleCount(double sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

    friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

// One stream's state, owned by the caller and passed back with each chunk.
struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;
    std::optional<std::int64_t> tempEndSample;  // just after the first silent chunk of a silence inside speech
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
    friend bool operator==(const VadStreamState&, const VadStreamState&) = default;
};

struct VadStreamEvent {
    enum class Kind {
        speechStart,
        speechEnd,
    };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;  // at 16 kHz from the start of the stream
    std::optional<double> time;  // seconds, when asked for

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

std::string_view toString(VadStreamEvent::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, VadStreamEvent::Kind kind);

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0.0f;
};

}  // namespace vocalbrook
