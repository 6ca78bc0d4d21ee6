#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLMultiArray.h"

#include <expected>
#include <optional>
#include <vector>

namespace vocalbrook {

// Constants of the greedy token-and-duration decoder.
struct TdtConfig {
    bool includeTokenDuration = true;  // carried; the decoders do not read it
    int maxSymbolsPerStep = 10;
    std::vector<int> durationBins = {0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    static const TdtConfig& defaultConfig();
    friend bool operator==(const TdtConfig&, const TdtConfig&) = default;
};

// The prediction network's state carried from one decode call to the next. The two arrays are
// shared: the network writes its new state into them in place, so copies of a state see it.
struct TdtDecoderState {
    static constexpr int hiddenSize = 640;

    MLMultiArray::Pointer hiddenState;  // float32 [layers, 1, 640]
    MLMultiArray::Pointer cellState;  // float32 [layers, 1, 640]
    std::optional<int> lastToken;
    MLMultiArray::Pointer predictorOutput;  // cached "decoder" output for lastToken; null when none
    std::optional<int> timeJump;

    // Zeroed arrays for a network of `decoderLayers` layers.
    static std::expected<TdtDecoderState, ASRError> create(int decoderLayers);
    // For callers that cannot handle failure elsewhere: the allocation failure comes back as
    // decoderStateAllocationFailed instead of stopping the process.
    static std::expected<TdtDecoderState, ASRError> make(int decoderLayers);
    // Deep copy with new arrays; the cached prediction output is not copied.
    static std::expected<TdtDecoderState, ASRError> copyOf(const TdtDecoderState& source);
    // Back to what make() gives, in the arrays it has: a worker decodes chunk after chunk on one state.
    void reset() noexcept;

    // Takes "h_out" and "c_out" of a prediction-network output, each when present.
    void update(const MLFeatureProvider& predictionOutput);
};

// The result of one decode call. ySequence, timestamps, tokenDurations and tokenConfidences
// always have one entry per emitted token.
struct TdtHypothesis {
    float score = 0.0f;
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;  // global encoder frames
    std::vector<int> tokenDurations;  // frames advanced after each token
    std::vector<float> tokenConfidences;
    std::vector<int> suppressedTokens;
    std::vector<int> suppressedTimestamps;
    std::optional<int> lastToken;

    static TdtHypothesis from(const TdtDecoderState& state)
    {
        TdtHypothesis hypothesis;
        hypothesis.decState = state;
        return hypothesis;
    }
    bool isEmpty() const noexcept { return ySequence.empty() && suppressedTokens.empty(); }
};

namespace TdtDurationMapping {

// The frames a duration class stands for.
std::expected<int, ASRError> mapDurationBin(int binIndex, const std::vector<int>& durationBins);

}  // namespace TdtDurationMapping

}  // namespace vocalbrook
