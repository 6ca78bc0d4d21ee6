#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTypes.h"
#include "Vocalbrook/ASR/StreamingAsrManager.h"
#include "Vocalbrook/ASR/VocabularyBoosting.h"
#include "Vocalbrook/Shared/AudioSampleSource.h"
#include "Vocalbrook/Shared/Language.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vocalbrook {

struct SlidingWindowAsrError {
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    Kind kind = Kind::modelsNotLoaded;
    AudioSource source = AudioSource::microphone;  // streamAlreadyExists
    // The wrapped error's description (the three …Failed cases) or the message (invalidConfiguration).
    std::string detail;
    std::optional<ASRError> modelError;  // modelProcessingFailed: the decode's own error

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::string underlying);
    static SlidingWindowAsrError audioConversionFailed(std::string underlying);
    static SlidingWindowAsrError modelProcessingFailed(ASRError underlying);
    static SlidingWindowAsrError invalidConfiguration(std::string message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    std::string userMessage() const;
    friend bool operator==(const SlidingWindowAsrError&, const SlidingWindowAsrError&) = default;
};

std::string_view toString(SlidingWindowAsrError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, const SlidingWindowAsrError& error);

// A call of the recogniser or the session fails with its own error or with the error of the layer
// below, passed on unchanged.
using SlidingWindowAsrFailure
    = std::variant<SlidingWindowAsrError, ASRError, AsrModelsError, StreamingAsrError, VocabularyBoostingError>;

std::string userMessage(const SlidingWindowAsrFailure& failure);

struct SlidingWindowAsrConfig {
    static constexpr int sampleRate = 16000;
    static constexpr std::int64_t maxWindowSamples = 240000;

    double chunkSeconds = 11.0;  // the window advances by this much
    double hypothesisChunkSeconds = 2.0;  // carried for presets; read nowhere
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0;  // seconds received below which nothing confirms
    double confirmationThreshold = 0.85;
    std::optional<TdtConfig> tdtConfig;
    std::optional<Language> language;

    static SlidingWindowAsrConfig defaultConfig();
    static SlidingWindowAsrConfig streaming();
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    SlidingWindowAsrConfig applying(TdtConfig config) const;
    SlidingWindowAsrConfig applying(std::optional<Language> hint) const;

    // Seconds × 16000 truncated toward zero; none when not finite or beyond a 64-bit count.
    static std::optional<std::int64_t> samplesOf(double seconds);
    std::int64_t chunkSamples() const;
    std::int64_t leftContextSamples() const;
    std::int64_t rightContextSamples() const;
    std::int64_t windowSamples() const;  // left + chunk + right, each truncated first
    ASRConfig asrConfig() const;

    // Refuses a window over 240000 samples, values that are not finite numbers or whose sample
    // counts do not fit, a chunk under one sample (the scheduler would never advance) and
    // negative contexts.
    std::expected<void, SlidingWindowAsrError> validate() const;

    friend bool operator==(const SlidingWindowAsrConfig&, const SlidingWindowAsrConfig&) = default;
};

struct SlidingWindowTranscriptionUpdate {
    std::string text;  // the window's final text
    bool isConfirmed = false;
    float confidence = 0.0f;
    std::chrono::system_clock::time_point timestamp;
    std::vector<int> tokenIds;  // the window's new tokens
    std::vector<TokenTiming> tokenTimings;  // on the global time line
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    std::vector<std::string> tokens() const;
};

}  // namespace vocalbrook
