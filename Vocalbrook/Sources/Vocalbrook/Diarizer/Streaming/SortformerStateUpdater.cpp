#include "SortformerStateUpdater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace vocalbrook {

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

SortformerError shortfall(SortformerError::Kind kind, const char* what, std::size_t required, std::size_t available)
{
    return SortformerError::of(kind, std::string(what) + std::to_string(required) + " > " + std::to_string(available));
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : m_logger("SortformerStateUpdater"), m_config(std::move(config))
{
}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values)
{
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
    return out;
}

std::expected<StreamingUpdateResult, SortformerError>
SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                        std::span<const float> preds, std::int64_t leftContext,
                                        std::int64_t rightContext) const
{
    const auto s = static_cast<std::size_t>(m_config.numSpeakers);
    const auto d = static_cast<std::size_t>(m_config.preEncoderDims);
    const auto c = static_cast<std::size_t>(state.spkcacheLength);
    const auto f = static_cast<std::size_t>(state.fifoLength);
    const auto lc = static_cast<std::size_t>(std::max<std::int64_t>(leftContext, 0));
    const auto rc = static_cast<std::size_t>(std::max<std::int64_t>(rightContext, 0));

    if (f > 0) {
        if (preds.size() < (c + f) * s) {
            return std::unexpected(shortfall(SortformerError::Kind::insufficientPredsLength,
                                             "Not enough predictions for FIFO in streaming update: ", (c + f) * s,
                                             preds.size()));
        }
        state.fifoPreds = std::vector<float>(preds.begin() + static_cast<std::ptrdiff_t>(c * s),
                                             preds.begin() + static_cast<std::ptrdiff_t>((c + f) * s));
    }

    const std::size_t frames = chunk.size() / d;
    if (frames < lc + rc) {
        return std::unexpected(shortfall(SortformerError::Kind::insufficientChunkLength,
                                         "Not enough chunk embeddings for streaming update: ", (lc + rc) * d,
                                         chunk.size()));
    }
    const std::size_t core = frames - lc - rc;
    const auto coreEmbeddings = chunk.subspan(lc * d, core * d);

    const std::size_t start = (c + f + lc) * s;
    const std::size_t end = (c + f + lc + core) * s;
    const std::size_t tentativeEnd = (c + f + lc + core + rc) * s;
    if (preds.size() < tentativeEnd) {
        if (preds.size() >= end) {
            return std::unexpected(shortfall(SortformerError::Kind::insufficientPredsLength,
                                             "Not enough predictions for tentative predictions in streaming update: ",
                                             tentativeEnd, preds.size()));
        }
        return std::unexpected(shortfall(SortformerError::Kind::insufficientPredsLength,
                                         "Not enough predictions for chunk in streaming update: ", end, preds.size()));
    }
    StreamingUpdateResult result;
    result.numSpeakers = m_config.numSpeakers;
    result.confirmed.assign(preds.begin() + static_cast<std::ptrdiff_t>(start),
                            preds.begin() + static_cast<std::ptrdiff_t>(end));
    result.tentative.assign(preds.begin() + static_cast<std::ptrdiff_t>(end),
                            preds.begin() + static_cast<std::ptrdiff_t>(tentativeEnd));

    state.fifo.insert(state.fifo.end(), coreEmbeddings.begin(), coreEmbeddings.end());
    state.fifoLength = static_cast<std::int64_t>(f + core);
    if (!state.fifoPreds) state.fifoPreds.emplace();
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());

    if (state.fifoLength > m_config.fifoLen) {
        const std::int64_t pop = std::min(state.fifoLength,
                                          std::max(m_config.spkcacheUpdatePeriod, state.fifoLength - m_config.fifoLen));
        const auto popEmbeddings = static_cast<std::size_t>(pop) * d;
        const auto popPreds = static_cast<std::size_t>(pop) * s;
        updateSilenceProfile(state, std::span<const float>(state.fifo).first(popEmbeddings),
                             std::span<const float>(*state.fifoPreds).first(popPreds), pop);
        state.spkcache.insert(state.spkcache.end(), state.fifo.begin(),
                              state.fifo.begin() + static_cast<std::ptrdiff_t>(popEmbeddings));
        state.spkcacheLength += pop;
        std::vector<float> movedPreds(state.fifoPreds->begin(),
                                      state.fifoPreds->begin() + static_cast<std::ptrdiff_t>(popPreds));
        if (state.spkcachePreds) state.spkcachePreds->insert(state.spkcachePreds->end(), movedPreds.begin(), movedPreds.end());
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + static_cast<std::ptrdiff_t>(popEmbeddings));
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + static_cast<std::ptrdiff_t>(popPreds));
        state.fifoLength -= pop;

        if (state.spkcacheLength > m_config.spkcacheLen) {
            if (!state.spkcachePreds) {
                // The cache frames' predictions are this step's, for the frames the model saw.
                std::vector<float> cachePreds(preds.begin(), preds.begin() + static_cast<std::ptrdiff_t>(c * s));
                cachePreds.insert(cachePreds.end(), movedPreds.begin(), movedPreds.end());
                state.spkcachePreds = std::move(cachePreds);
            }
            compressSpkcache(state);
        }
    }
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const
{
    const auto s = static_cast<std::size_t>(m_config.numSpeakers);
    const auto d = static_cast<std::size_t>(m_config.preEncoderDims);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frameCount); ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < s; ++k) {
            const std::size_t at = i * s + k;
            if (at < preds.size()) sum += preds[at];
        }
        if (!(sum < m_config.silenceThreshold)) continue;
        const auto count = static_cast<float>(state.silenceFrameCount);
        for (std::size_t k = 0; k < d && k < state.meanSilenceEmbedding.size(); ++k) {
            const std::size_t at = i * d + k;
            if (at >= embs.size()) break;
            state.meanSilenceEmbedding[k] = (state.meanSilenceEmbedding[k] * count + embs[at]) / (count + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const
{
    const auto s = static_cast<std::size_t>(m_config.numSpeakers);
    const float t = m_config.predScoreThreshold;
    const float ln2 = std::log(2.0f);
    std::vector<float> scores(static_cast<std::size_t>(frameCount) * s, 0.0f);
    std::vector<float> b(s);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frameCount); ++i) {
        float bSum = 0.0f;
        for (std::size_t k = 0; k < s; ++k) {
            const float p = preds[i * s + k];
            b[k] = std::log1p(-std::min(std::max(p, 0.0f), 1.0f - t));
            bSum += b[k];
        }
        for (std::size_t k = 0; k < s; ++k) {
            const float a = std::log(std::max(preds[i * s + k], t));
            scores[i * s + k] = a - b[k] + ln2 + bSum;
        }
    }
    return scores;
}

void SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                              std::int64_t frameCount, std::int64_t minPosScores) const
{
    const auto s = static_cast<std::size_t>(m_config.numSpeakers);
    const auto n = static_cast<std::size_t>(frameCount);
    std::vector<std::int64_t> positive(s, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < s; ++k) {
            if (preds[i * s + k] > 0.5f && scores[i * s + k] > 0.0f) ++positive[k];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < s; ++k) {
            float& score = scores[i * s + k];
            if (preds[i * s + k] <= 0.5f) {
                score = minusInfinity;
            } else if (score <= 0.0f && positive[k] >= minPosScores) {
                score = minusInfinity;
            }
        }
    }
}

void SortformerStateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float scaleFactor) const
{
    const auto s = static_cast<std::size_t>(m_config.numSpeakers);
    const auto n = static_cast<std::size_t>(frameCount);
    std::vector<std::size_t> frames;
    frames.reserve(n);
    for (std::size_t speaker = 0; speaker < s; ++speaker) {
        frames.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (scores[i * s + speaker] != minusInfinity) frames.push_back(i);
        }
        const std::size_t take = std::min<std::size_t>(frames.size(), static_cast<std::size_t>(std::max<std::int64_t>(k, 0)));
        // Stable: among equal scores the earlier frame ranks first.
        std::stable_sort(frames.begin(), frames.end(), [&](std::size_t a, std::size_t b) {
            return scores[a * s + speaker] > scores[b * s + speaker];
        });
        for (std::size_t j = 0; j < take; ++j) scores[frames[j] * s + speaker] += scaleFactor;
    }
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(std::span<const float> scores,
                                                                    std::int64_t frameCount, std::int64_t k) const
{
    TopK result;
    if (k < 1) return result;
    const auto s = static_cast<std::int64_t>(m_config.numSpeakers);
    const std::int64_t total = s * frameCount;
    std::vector<std::int64_t> candidates(static_cast<std::size_t>(total));
    std::iota(candidates.begin(), candidates.end(), 0);
    const auto valueOf = [&](std::int64_t flat) {
        const std::int64_t speaker = flat / frameCount;
        const std::int64_t frame = flat % frameCount;
        return scores[static_cast<std::size_t>(frame * s + speaker)];
    };
    const auto kept = static_cast<std::size_t>(std::min(total, k));
    // Stable over flat order: among equal values the smaller flat index ranks higher.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::int64_t a, std::int64_t b) { return valueOf(a) > valueOf(b); });
    result.indices.reserve(static_cast<std::size_t>(k));
    for (std::size_t j = 0; j < kept; ++j) {
        result.indices.push_back(valueOf(candidates[j]) == minusInfinity ? m_config.maxIndex : candidates[j]);
    }
    while (result.indices.size() < static_cast<std::size_t>(k)) result.indices.push_back(m_config.maxIndex);
    std::sort(result.indices.begin(), result.indices.end());
    result.isDisabled.resize(result.indices.size());
    const std::int64_t placeholdersFrom = frameCount - m_config.spkcacheSilFramesPerSpk;
    for (std::size_t j = 0; j < result.indices.size(); ++j) {
        bool disabled = result.indices[j] == m_config.maxIndex;
        if (!disabled) {
            result.indices[j] %= frameCount;
            if (result.indices[j] >= placeholdersFrom) disabled = true;
        }
        if (disabled) result.indices[j] = 0;
        result.isDisabled[j] = disabled;
    }
    return result;
}

SortformerStateUpdater::CompressionShares SortformerStateUpdater::compressionShares(const SortformerConfig& config)
{
    CompressionShares shares;
    shares.perSpeaker = static_cast<float>(config.spkcacheLen / config.numSpeakers - config.spkcacheSilFramesPerSpk);
    shares.strongK = static_cast<std::int64_t>(shares.perSpeaker * config.strongBoostRate);
    shares.weakK = static_cast<std::int64_t>(shares.perSpeaker * config.weakBoostRate);
    shares.minPositive = static_cast<std::int64_t>(shares.perSpeaker * config.minPosScoresRate);
    return shares;
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const
{
    if (!state.spkcachePreds) return;
    const auto s = static_cast<std::size_t>(m_config.numSpeakers);
    const auto d = static_cast<std::size_t>(m_config.preEncoderDims);
    const std::int64_t n = state.spkcacheLength;
    const std::int64_t sil = m_config.spkcacheSilFramesPerSpk;

    const CompressionShares shares = compressionShares(m_config);
    const std::int64_t strongK = shares.strongK;
    const std::int64_t weakK = shares.weakK;
    const std::int64_t minPos = shares.minPositive;

    std::vector<float> scores = getLogPredScores(*state.spkcachePreds, n);
    disableLowScores(*state.spkcachePreds, scores, n, minPos);
    for (std::int64_t i = m_config.spkcacheLen; i < n; ++i) {
        for (std::size_t k = 0; k < s; ++k) {
            float& score = scores[static_cast<std::size_t>(i) * s + k];
            if (score != minusInfinity) score += m_config.scoresBoostLatest;
        }
    }
    if (s > 0 && n > 0) {
        if (strongK > 0) boostTopKScores(scores, n, std::min(n, strongK), 2.0f * std::log(2.0f));
        if (weakK > 0) boostTopKScores(scores, n, std::min(n, weakK), std::log(2.0f));
    }
    scores.insert(scores.end(), static_cast<std::size_t>(sil) * s, std::numeric_limits<float>::infinity());

    const TopK top = getTopKIndices(scores, n + sil, m_config.spkcacheLen);
    const auto slots = static_cast<std::size_t>(m_config.spkcacheLen);
    std::vector<float> embeddings(slots * d, 0.0f);
    std::vector<float> predictions(slots * s, 0.0f);
    for (std::size_t j = 0; j < slots && j < top.indices.size(); ++j) {
        if (top.isDisabled[j]) {
            std::copy_n(state.meanSilenceEmbedding.begin(), std::min(d, state.meanSilenceEmbedding.size()),
                        embeddings.begin() + static_cast<std::ptrdiff_t>(j * d));
            continue;
        }
        const auto frame = static_cast<std::size_t>(top.indices[j]);
        std::copy_n(state.spkcache.begin() + static_cast<std::ptrdiff_t>(frame * d), d,
                    embeddings.begin() + static_cast<std::ptrdiff_t>(j * d));
        std::copy_n(state.spkcachePreds->begin() + static_cast<std::ptrdiff_t>(frame * s), s,
                    predictions.begin() + static_cast<std::ptrdiff_t>(j * s));
    }
    // Keep the reserved storage: assign into it rather than swapping in new vectors.
    state.spkcache.assign(embeddings.begin(), embeddings.end());
    state.spkcacheLength = m_config.spkcacheLen;
    state.spkcachePreds = std::move(predictions);
}

}  // namespace vocalbrook
