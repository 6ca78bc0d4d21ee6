#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTypes.h"
#include "Vocalbrook/Shared/ASRPerformanceMetrics.h"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// How a batch recogniser is built.
struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaultConfig();
    int encoderHiddenSize = 1024;
    int parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    int streamingThreshold = 480000;  // estimated samples above which a file goes disk-backed (30 s)
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 1.5;

    static const ASRConfig& defaultConfig();

    // Normalises the worker count (at least 1) and the shortest seam gap (at least 0.5 s, NaN → 0.5).
    static ASRConfig make(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                          bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
                          bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds);

    bool melChunkContext() const noexcept { return melChunkContextOverride.value_or(true); }
    friend bool operator==(const ASRConfig&, const ASRConfig&) = default;
};

// Threads each model run may use (MLModel::setIntraOpThreadLimit) when `workers` recognisers
// decode chunks side by side on `cores` cores. The workers share every model's session and with
// it the session's one pool of run threads: once they are half the cores or more, a run's second
// thread mostly waits for the pool thread another worker holds, so each run keeps to its own.
int intraOpThreadsForChunkWorkers(int cores, int workers) noexcept;

struct TokenTiming {
    std::string token;  // the piece; a word-initial piece begins with "▁" or a space
    int tokenId = 0;
    double startTime = 0.0;  // seconds
    double endTime = 0.0;
    float confidence = 0.0f;
    friend bool operator==(const TokenTiming&, const TokenTiming&) = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0.0;
    double endTime = 0.0;
    friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

struct ASRResult {
    std::string text;
    float confidence = 0.0f;
    double duration = 0.0;  // seconds of audio
    double processingTime = 0.0;  // seconds of wall time
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // duration ÷ processing time in single precision; no guard against 0.
    float rtfx() const noexcept { return static_cast<float>(duration) / static_cast<float>(processingTime); }
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;
    friend bool operator==(const ASRResult&, const ASRResult&) = default;
};

struct ResultDecodingError {
    std::string detail;
    std::string userMessage() const { return "The recognition result couldn't be read: " + detail; }
    friend bool operator==(const ResultDecodingError&, const ResultDecodingError&) = default;
};

void to_json(nlohmann::json& document, const TokenTiming& timing);
void from_json(const nlohmann::json& document, TokenTiming& timing);
void to_json(nlohmann::json& document, const WordTiming& timing);
void from_json(const nlohmann::json& document, WordTiming& timing);
// The four plain keys always, each optional one only when present.
void to_json(nlohmann::json& document, const ASRResult& result);
void from_json(const nlohmann::json& document, ASRResult& result);
std::string encodeResult(const ASRResult& result);
std::expected<ASRResult, ResultDecodingError> decodeResult(std::string_view json);

// Token timings grouped into words: a piece starting with "▁" or a space begins a word; "<blank>",
// "<pad>" and empty pieces are skipped without breaking a word.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

}  // namespace vocalbrook
