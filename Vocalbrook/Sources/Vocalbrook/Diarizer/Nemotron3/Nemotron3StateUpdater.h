#pragma once

#include "Nemotron3Types.h"

#include <expected>
#include <span>
#include <utility>
#include <vector>

namespace vocalbrook {

// After every model call: the chunk's core into the FIFO, the FIFO's overflow into the speaker
// cache, and the cache compressed back to its capacity by keeping each speaker's most telling
// frames and a silence row per speaker. Returns the chunk's own 10 ms probabilities.
class Nemotron3StateUpdater {
public:
    static constexpr float ln2 = 0.6931472F;

    struct Quotas {
        std::int64_t perSpeaker = 0;
        std::int64_t strongBoost = 0;
        std::int64_t weakBoost = 0;
        std::int64_t minPositive = 0;
    };

    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
        : m_config(std::move(config)), m_silenceEmbedding(std::move(silenceEmbedding))
    {
    }

    // Model outputs shorter than their packed layout are refused with invalidState, nothing changed.
    std::expected<Nemotron3ChunkResult, Nemotron3Error> update(Nemotron3StreamingState& state,
                                                               std::span<const float> chunkEmbeddings,
                                                               std::int64_t chunkEncLength,
                                                               std::span<const float> predictions,
                                                               std::span<const float> highResPredictions, std::int64_t lc,
                                                               std::int64_t rc) const;

    Quotas quotas() const noexcept;

    // The compression's steps, public for their tests.
    std::pair<std::vector<float>, std::vector<float>> compressSpkcache(std::span<const float> embs,
                                                                       std::span<const float> preds,
                                                                       std::int64_t frameCount) const;
    std::vector<float> logPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, std::int64_t frameCount,
                          std::int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float scaleFactor) const;
    std::pair<std::vector<std::int64_t>, std::vector<bool>> topKIndices(std::span<const float> scores,
                                                                        std::int64_t frameCount, std::int64_t k) const;

private:
    Nemotron3Config m_config;
    std::vector<float> m_silenceEmbedding;
};

}  // namespace vocalbrook
