#include "AsrManager.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/WindowSeam.h"
#include "Vocalbrook/Shared/ASRConstants.h"

#include <algorithm>

namespace vocalbrook {

namespace {

template <class T>
void dropFront(std::vector<T>& values, std::size_t count)
{
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
}

}  // namespace

std::expected<ChunkTranscription, ASRError>
AsrManager::transcribeChunk(std::vector<float> samples, TdtDecoderState& decoderState,
                            const std::vector<int>& previousTokens,
                            const std::optional<std::vector<int>>& previousTokenTimestamps, int globalFrameOffset,
                            bool isLastChunk, std::optional<Language> language, std::stop_token stopToken)
{
    auto [window, actualLength] = frameAlignedAudio(std::move(samples), previousTokens.empty());
    window.resize(std::max(window.size(), static_cast<std::size_t>(ASRConstants::maxModelSamples)), 0.0f);

    const std::lock_guard guard(m_lock);
    const auto piecesOf = [this](const std::vector<int>& tokens) {
        std::vector<std::string> pieces;
        pieces.reserve(tokens.size());
        for (int token : tokens) pieces.push_back(pieceOf(token));
        return pieces;
    };

    // Restart the decoder at the previous window's last word, so this window decodes it whole.
    std::optional<std::size_t> trailingStart;
    WindowDecodeOptions options;
    options.originalLength = actualLength;
    options.isLastChunk = isLastChunk;
    options.language = language;
    const bool restart = !previousTokens.empty() && previousTokenTimestamps.has_value();
    if (restart) {
        const std::vector<int>& timestamps = *previousTokenTimestamps;
        const std::int64_t largest
            = timestamps.empty() ? 0 : *std::max_element(timestamps.begin(), timestamps.end());
        std::int64_t boundary = largest;
        if (timestamps.size() == previousTokens.size()) {
            trailingStart = WindowSeam::trailingWordStartIndex(piecesOf(previousTokens));
            if (trailingStart) boundary = timestamps[*trailingStart];
        }
        const int layers = m_loaded.models ? asrModelVersion::decoderLayers(m_loaded.models->version) : 2;
        auto fresh = TdtDecoderState::make(layers);
        if (!fresh) return std::unexpected(fresh.error());
        decoderState = std::move(*fresh);
        options.emitTokensAfterGlobalFrame = static_cast<int>(std::max<std::int64_t>(boundary - globalFrameOffset - 5, 0));
        options.initialTimeIndexOverride = 0;
    }

    auto decoded = recoverEmptyDecodes(window, options, decoderState, stopToken);
    if (!decoded) return std::unexpected(decoded.error());
    const TdtHypothesis& hypothesis = decoded->hypothesis;
    ChunkTranscription result;
    result.tokens = hypothesis.ySequence;
    result.timestamps = hypothesis.timestamps;
    result.confidences = hypothesis.tokenConfidences;
    result.encoderSequenceLength = decoded->encoderSequenceLength;

    std::vector<int> contextTokens = previousTokens;
    std::optional<std::vector<int>> contextTimestamps = previousTokenTimestamps;
    if (trailingStart) {
        const std::size_t k = *trailingStart;
        const auto global = [globalFrameOffset](const std::vector<int>& frames) {
            std::vector<std::int64_t> shifted;
            shifted.reserve(frames.size());
            for (int frame : frames) shifted.push_back(static_cast<std::int64_t>(frame) + globalFrameOffset);
            return shifted;
        };
        const std::vector<std::int64_t> previousFrames(previousTokenTimestamps->begin(), previousTokenTimestamps->end());
        const std::vector<std::int64_t> currentFrames = global(result.tokens.empty() ? std::vector<int>{} : result.timestamps);
        const std::vector<std::int64_t> suppressedFrames = global(hypothesis.suppressedTimestamps);
        const WindowSeam::SeamDrop drop = WindowSeam::reconcileFinalWindowSeam(
            previousTokens, previousFrames, k, result.tokens, currentFrames, piecesOf(result.tokens),
            piecesOf(previousTokens), piecesOf(hypothesis.suppressedTokens), suppressedFrames, 5, 10);
        if (drop.droppedCurrent > 0) {
            const auto cut = static_cast<std::size_t>(drop.droppedCurrent);
            dropFront(result.tokens, cut);
            dropFront(result.timestamps, cut);
            dropFront(result.confidences, cut);
        }
        contextTokens.assign(previousTokens.begin(), previousTokens.begin() + static_cast<std::ptrdiff_t>(k));
        contextTimestamps = std::vector<int>(previousTokenTimestamps->begin(),
                                             previousTokenTimestamps->begin() + static_cast<std::ptrdiff_t>(k));
        result.droppedPreviousTokens = drop.droppedPrevious;
        if (drop.droppedPrevious > 0 || drop.droppedCurrent > 0) {
            m_logger.debug("Window seam: dropped " + std::to_string(drop.droppedPrevious)
                           + " trailing previous token(s), " + std::to_string(drop.droppedCurrent)
                           + " leading current token(s)");
        }
    }

    if (!contextTokens.empty() && !result.tokens.empty()) {
        std::optional<std::vector<int>> currentGlobal;
        if (contextTimestamps) {
            currentGlobal.emplace();
            for (int frame : result.timestamps) currentGlobal->push_back(frame + globalFrameOffset);
        }
        const auto [deduped, removed]
            = removeDuplicateTokenSequence(contextTokens, result.tokens, 12, contextTimestamps, currentGlobal,
                                           restart ? 10 : ASRConstants::duplicateFrameTolerance, m_punctuationTokenIds);
        if (removed >= 1) {
            result.tokens = deduped;
            dropFront(result.timestamps, static_cast<std::size_t>(removed));
            dropFront(result.confidences, static_cast<std::size_t>(removed));
        }
    }
    return result;
}

}  // namespace vocalbrook
