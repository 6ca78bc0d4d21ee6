#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTypes.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Language.h"

#include <expected>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace vocalbrook {

// What one decode call works on. The models and the vocabulary must outlive the call.
struct TdtDecodeRequest {
    MLMultiArray::Pointer encoderOutput;
    int encoderSequenceLength = 0;
    int actualAudioFrames = 0;
    const MLModel* decoderModel = nullptr;
    const MLModel* jointModel = nullptr;
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    const std::unordered_map<int, std::string>* vocabulary = nullptr;
    std::optional<std::set<int>> punctuationTokenIds;  // none: the default sentence-final ids
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
    std::stop_token stopToken;
    TdtDecodeWorkspace* workspace = nullptr;  // kept by the caller from call to call; null: the call makes its own
};

// Greedy token-and-duration decoding of one encoder window, continuing from the caller's state.
class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config) : m_config(std::move(config)) { }

    const ASRConfig& config() const noexcept { return m_config; }

    std::expected<TdtHypothesis, ASRError> decodeWithTimings(const TdtDecodeRequest& request,
                                                             TdtDecoderState& decoderState) const;

    // English tokens that French audio must not produce when a better candidate exists.
    static const std::set<int>& englishBlocklistIds();

    // The two corrections of a joint decision, each a no-op when its inputs are absent.
    static void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language,
                                    const std::unordered_map<int, std::string>* vocabulary, int blankId);
    static void applyEnglishBlocklist(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                      const std::optional<std::vector<float>>& topKLogits,
                                      const std::unordered_map<int, std::string>* vocabulary, int blankId);

private:
    AppLogger m_logger{"TDT"};
    ASRConfig m_config;
};

// The configuration of the older vocabulary layout: the same decoder with blank id 1024.
struct TdtDecoderV2 {
    static constexpr int blankId = 1024;
    ASRConfig config;

    explicit TdtDecoderV2(ASRConfig given) : config(std::move(given)) { config.tdtConfig.blankId = blankId; }
    TdtDecoderV3 decoder() const { return TdtDecoderV3(config); }
};

}  // namespace vocalbrook
