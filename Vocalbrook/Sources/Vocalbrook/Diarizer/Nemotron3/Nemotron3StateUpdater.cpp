#include "Nemotron3StateUpdater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vocalbrook {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

std::span<const float> rows(std::span<const float> values, std::int64_t first, std::int64_t count, std::int64_t width)
{
    return values.subspan(static_cast<std::size_t>(first * width), static_cast<std::size_t>(count * width));
}

void append(std::vector<float>& out, std::span<const float> values)
{
    out.insert(out.end(), values.begin(), values.end());
}

}  // namespace

Nemotron3StateUpdater::Quotas Nemotron3StateUpdater::quotas() const noexcept
{
    Quotas q;
    q.perSpeaker = m_config.spkcacheLen / m_config.numSpeakers - m_config.spkcacheSilFramesPerSpk;
    const auto times = [&](float rate) {
        return static_cast<std::int64_t>(static_cast<float>(q.perSpeaker) * rate);
    };
    q.strongBoost = times(m_config.strongBoostRate);
    q.weakBoost = times(m_config.weakBoostRate);
    q.minPositive = times(m_config.minPosScoresRate);
    return q;
}

std::expected<Nemotron3ChunkResult, Nemotron3Error>
Nemotron3StateUpdater::update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                              std::int64_t chunkEncLength, std::span<const float> predictions,
                              std::span<const float> highResPredictions, std::int64_t lc, std::int64_t rc) const
{
    const std::int64_t S = m_config.numSpeakers;
    const std::int64_t D = m_config.preEncoderDims;
    const std::int64_t U = m_config.upsampleFactor;
    const std::int64_t C = m_config.chunkEncFrames();
    const std::int64_t Kmax = m_config.spkcacheLen;
    const std::int64_t Qmax = m_config.fifoLen;
    const std::int64_t P = m_config.spkcacheUpdatePeriod;
    const std::int64_t K = state.spkcacheLength;
    const std::int64_t Q = state.fifoLength;

    const std::int64_t g = C - lc - rc;
    if (lc < 0 || rc < 0 || g < 0) {
        return std::unexpected(Nemotron3Error::invalidState("chunk context " + std::to_string(lc) + "+" +
                                                            std::to_string(rc) + " exceeds the chunk"));
    }
    const std::int64_t V = std::min(std::max<std::int64_t>(chunkEncLength - lc, 0), g);
    const std::int64_t used = K + Q + lc + V;
    // The outputs are checked, never read past: a short output changes nothing.
    if (static_cast<std::int64_t>(predictions.size()) < S * used ||
        static_cast<std::int64_t>(highResPredictions.size()) < U * S * used ||
        static_cast<std::int64_t>(chunkEmbeddings.size()) < D * (lc + V) ||
        static_cast<std::int64_t>(state.fifo.size()) < Qmax * D || static_cast<std::int64_t>(state.spkcache.size()) < Kmax * D ||
        static_cast<std::int64_t>(m_silenceEmbedding.size()) < D) {
        return std::unexpected(Nemotron3Error::invalidState("model output shorter than its layout (" +
                                                            std::to_string(used) + " rows)"));
    }

    Nemotron3ChunkResult result;
    result.numSpeakers = S;
    result.frameCount = U * V;
    const auto highRes = rows(highResPredictions, U * (K + Q + lc), U * V, S);
    result.probabilities.assign(highRes.begin(), highRes.end());

    std::vector<float> fifo;
    fifo.reserve(static_cast<std::size_t>((Q + V) * D));
    append(fifo, rows(state.fifo, 0, Q, D));
    append(fifo, rows(chunkEmbeddings, lc, V, D));
    std::vector<float> fifoPreds;
    fifoPreds.reserve(static_cast<std::size_t>((Q + V) * S));
    append(fifoPreds, rows(predictions, K, Q, S));
    append(fifoPreds, rows(predictions, K + Q + lc, V, S));

    std::int64_t L = 0;
    if (V == 0) {
        L = Q;
    } else if (Q + V > Qmax) {
        L = std::min(std::max(P, Q + V - Qmax), Q + V);
    }
    const std::span<const float> leaving = rows(fifo, 0, L, D);
    const std::span<const float> leavingPreds = rows(fifoPreds, 0, L, S);

    const std::int64_t W = K + L;
    if (W > Kmax) {
        std::vector<float> candidates;
        candidates.reserve(static_cast<std::size_t>(W * D));
        append(candidates, rows(state.spkcache, 0, K, D));
        append(candidates, leaving);
        std::vector<float> candidatePreds;
        candidatePreds.reserve(static_cast<std::size_t>(W * S));
        append(candidatePreds, state.spkcacheCompressed ? rows(state.spkcachePreds, 0, K, S) : rows(predictions, 0, K, S));
        append(candidatePreds, leavingPreds);
        auto [cache, cachePreds] = compressSpkcache(candidates, candidatePreds, W);
        std::ranges::copy(cache, state.spkcache.begin());
        std::ranges::copy(cachePreds, state.spkcachePreds.begin());
        state.spkcacheLength = Kmax;
        state.spkcacheCompressed = true;
    } else if (L > 0) {
        std::ranges::copy(leaving, state.spkcache.begin() + K * D);
        std::ranges::copy(leavingPreds, state.spkcachePreds.begin() + K * S);
        state.spkcacheLength = W;
    }

    const std::int64_t remaining = Q + V - L;
    std::ranges::fill(state.fifo, 0.0F);
    std::ranges::copy(rows(fifo, L, remaining, D), state.fifo.begin());
    std::ranges::fill(state.fifoPreds, 0.0F);
    std::ranges::copy(rows(fifoPreds, L, remaining, S), state.fifoPreds.begin());
    state.fifoLength = remaining;
    return result;
}

std::vector<float> Nemotron3StateUpdater::logPredScores(std::span<const float> preds, std::int64_t frameCount) const
{
    const std::int64_t S = m_config.numSpeakers;
    const float theta = m_config.predScoreThreshold;
    std::vector<float> scores(static_cast<std::size_t>(frameCount * S));
    for (std::int64_t t = 0; t < frameCount; ++t) {
        const float* p = preds.data() + t * S;
        float silence = 0.0F;
        for (std::int64_t j = 0; j < S; ++j) silence += std::log(std::max(1.0F - p[j], theta));
        for (std::int64_t s = 0; s < S; ++s) {
            scores[static_cast<std::size_t>(t * S + s)] =
                std::log(std::max(p[s], theta)) - std::log(std::max(1.0F - p[s], theta)) + silence + ln2;
        }
    }
    return scores;
}

void Nemotron3StateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                             std::int64_t frameCount, std::int64_t minPosScores) const
{
    const std::int64_t S = m_config.numSpeakers;
    std::vector<std::int64_t> positives(static_cast<std::size_t>(S), 0);
    for (std::int64_t t = 0; t < frameCount; ++t) {
        for (std::int64_t s = 0; s < S; ++s) {
            const auto i = static_cast<std::size_t>(t * S + s);
            if (preds[i] > 0.5F && scores[i] > 0.0F) ++positives[static_cast<std::size_t>(s)];
        }
    }
    for (std::int64_t t = 0; t < frameCount; ++t) {
        for (std::int64_t s = 0; s < S; ++s) {
            const auto i = static_cast<std::size_t>(t * S + s);
            if (preds[i] <= 0.5F) {
                scores[i] = kMinusInfinity;
            } else if (scores[i] <= 0.0F && positives[static_cast<std::size_t>(s)] >= minPosScores) {
                scores[i] = kMinusInfinity;
            }
        }
    }
}

void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                            float scaleFactor) const
{
    if (k <= 0 || frameCount <= 0) return;
    const std::int64_t S = m_config.numSpeakers;
    std::vector<std::int64_t> frames;
    for (std::int64_t s = 0; s < S; ++s) {
        frames.clear();
        for (std::int64_t t = 0; t < frameCount; ++t) {
            if (scores[static_cast<std::size_t>(t * S + s)] != kMinusInfinity) frames.push_back(t);
        }
        const auto take = std::min<std::size_t>(static_cast<std::size_t>(std::min(k, frameCount)), frames.size());
        // Higher score first; the earlier frame first among equals.
        std::partial_sort(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(take), frames.end(),
                          [&](std::int64_t a, std::int64_t b) {
                              const float x = scores[static_cast<std::size_t>(a * S + s)];
                              const float y = scores[static_cast<std::size_t>(b * S + s)];
                              return x > y || (x == y && a < b);
                          });
        for (std::size_t i = 0; i < take; ++i) scores[static_cast<std::size_t>(frames[i] * S + s)] += scaleFactor * ln2;
    }
}

std::pair<std::vector<std::int64_t>, std::vector<bool>>
Nemotron3StateUpdater::topKIndices(std::span<const float> scores, std::int64_t frameCount, std::int64_t k) const
{
    const std::int64_t S = m_config.numSpeakers;
    const std::int64_t Z = m_config.spkcacheSilFramesPerSpk;
    const std::int64_t total = frameCount * S;
    // Flat index f = s × frames + t, read speaker by speaker.
    const auto value = [&](std::int64_t f) {
        return scores[static_cast<std::size_t>((f % frameCount) * S + f / frameCount)];
    };
    std::vector<std::int64_t> flat(static_cast<std::size_t>(total));
    std::iota(flat.begin(), flat.end(), 0);
    const auto take = static_cast<std::size_t>(std::min(total, k));
    std::partial_sort(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(take), flat.end(),
                      [&](std::int64_t a, std::int64_t b) {
                          const float x = value(a);
                          const float y = value(b);
                          return x > y || (x == y && a < b);
                      });
    std::vector<std::int64_t> slots(static_cast<std::size_t>(std::max<std::int64_t>(k, 0)), m_config.maxIndex);
    for (std::size_t i = 0; i < take; ++i) {
        if (value(flat[i]) != kMinusInfinity) slots[i] = flat[i];
    }
    std::ranges::sort(slots);
    std::vector<std::int64_t> indices(slots.size(), 0);
    std::vector<bool> disabled(slots.size(), false);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == m_config.maxIndex) {
            disabled[i] = true;
            continue;
        }
        const std::int64_t frame = slots[i] % frameCount;
        if (frame >= frameCount - Z) {
            disabled[i] = true;
        } else {
            indices[i] = frame;
        }
    }
    return {indices, disabled};
}

std::pair<std::vector<float>, std::vector<float>>
Nemotron3StateUpdater::compressSpkcache(std::span<const float> embs, std::span<const float> preds,
                                        std::int64_t frameCount) const
{
    const std::int64_t S = m_config.numSpeakers;
    const std::int64_t D = m_config.preEncoderDims;
    const std::int64_t Kmax = m_config.spkcacheLen;
    const std::int64_t Z = m_config.spkcacheSilFramesPerSpk;
    const Quotas q = quotas();
    std::vector<float> scores = logPredScores(preds, frameCount);
    disableLowScores(preds, scores, frameCount, q.minPositive);
    if (m_config.scoresBoostLatest > 0.0F && frameCount > Kmax) {
        for (std::int64_t i = Kmax * S; i < frameCount * S; ++i) {
            if (scores[static_cast<std::size_t>(i)] != kMinusInfinity) scores[static_cast<std::size_t>(i)] += m_config.scoresBoostLatest;
        }
    }
    boostTopKScores(scores, frameCount, q.strongBoost, 2.0F);
    boostTopKScores(scores, frameCount, q.weakBoost, 1.0F);
    scores.insert(scores.end(), static_cast<std::size_t>(Z * S), kInfinity);
    const auto [indices, disabled] = topKIndices(scores, frameCount + Z, Kmax);
    std::vector<float> cache(static_cast<std::size_t>(Kmax * D));
    std::vector<float> cachePreds(static_cast<std::size_t>(Kmax * S), 0.0F);
    for (std::int64_t j = 0; j < Kmax; ++j) {
        auto out = cache.begin() + j * D;
        if (disabled[static_cast<std::size_t>(j)]) {
            std::copy_n(m_silenceEmbedding.begin(), D, out);
            continue;
        }
        const std::int64_t frame = indices[static_cast<std::size_t>(j)];
        std::copy_n(embs.begin() + frame * D, D, out);
        std::copy_n(preds.begin() + frame * S, S, cachePreds.begin() + j * S);
    }
    return {cache, cachePreds};
}

}  // namespace vocalbrook
