#pragma once

#include "SortformerTypes.h"

#include "Vocalbrook/Shared/AppLogger.h"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vocalbrook {

// Keeps the speaker cache and FIFO up to date after each model step: splits the step's
// predictions into confirmed (core) and tentative (right context) frames, moves the oldest FIFO
// frames into the cache, tracks a mean silence embedding, and compresses the cache back to its
// size by keeping each speaker's most confident frames plus silence placeholders.
class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    const SortformerConfig& config() const noexcept { return m_config; }

    // Changes `state` in place. A failure after the FIFO predictions were replaced leaves that
    // replacement; nothing else changes.
    std::expected<StreamingUpdateResult, SortformerError>
    streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk, std::span<const float> preds,
                    std::int64_t leftContext, std::int64_t rightContext) const;

    static std::vector<float> applySigmoid(std::span<const float> values);

    // Each speaker's share of a compressed cache (placeholders left out) and the numbers of its
    // frames that get the strong and the weak boost and must score positive.
    struct CompressionShares {
        float perSpeaker = 0.0f;
        std::int64_t strongK = 0;
        std::int64_t weakK = 0;
        std::int64_t minPositive = 0;
        friend bool operator==(const CompressionShares&, const CompressionShares&) = default;
    };
    static CompressionShares compressionShares(const SortformerConfig& config);

    // The steps, exposed for their tests.
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, std::int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;
    std::vector<float> getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, std::int64_t frameCount,
                          std::int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float scaleFactor) const;
    struct TopK {
        std::vector<std::int64_t> indices;
        std::vector<bool> isDisabled;
    };
    TopK getTopKIndices(std::span<const float> scores, std::int64_t frameCount, std::int64_t k) const;

private:
    AppLogger m_logger;
    SortformerConfig m_config;
};

}  // namespace vocalbrook
