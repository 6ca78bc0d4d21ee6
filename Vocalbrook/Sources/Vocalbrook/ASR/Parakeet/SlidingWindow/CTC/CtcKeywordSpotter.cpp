#include "CtcKeywordSpotter.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.h"

#include <algorithm>
#include <cmath>

namespace vocalbrook {

namespace CtcDPAlgorithm {

namespace {

constexpr float L = impossibleScore;
constexpr float halfL = impossibleScore / 2.0f;

enum class SymbolKind { token, blank, wildcard };

struct Symbol {
    SymbolKind kind = SymbolKind::blank;
    int id = 0;
};

std::vector<Symbol> buildExpandedSequence(std::span<const int> keyword)
{
    std::vector<Symbol> sequence;
    sequence.reserve(keyword.size() * 2 + 1);
    sequence.push_back({SymbolKind::blank, 0});
    for (int id : keyword) {
        if (id == ContextBiasingConstants::wildcardTokenId) sequence.push_back({SymbolKind::wildcard, id});
        else sequence.push_back({SymbolKind::token, id});
        sequence.push_back({SymbolKind::blank, 0});
    }
    return sequence;
}

bool skipAllowed(const std::vector<Symbol>& sequence, std::size_t s)
{
    if (s < 2) return false;
    const Symbol& current = sequence[s];
    const Symbol& before = sequence[s - 2];
    if (current.kind == SymbolKind::token) {
        return before.kind == SymbolKind::wildcard || (before.kind == SymbolKind::token && before.id != current.id);
    }
    if (current.kind == SymbolKind::wildcard) return before.kind != SymbolKind::wildcard;
    return false;
}

}  // namespace

int nonWildcardCount(std::span<const int> keywordTokens)
{
    return static_cast<int>(std::count_if(keywordTokens.begin(), keywordTokens.end(),
                                          [](int id) { return id != ContextBiasingConstants::wildcardTokenId; }));
}

Tables fillDPTable(const CtcLogProbs& logProbs, std::span<const int> keywordTokens, int blankId)
{
    return fillDPTable(std::span<const std::vector<float>>(logProbs), keywordTokens, blankId);
}

Tables fillDPTable(std::span<const std::vector<float>> logProbs, std::span<const int> keywordTokens, int blankId)
{
    const std::size_t T = logProbs.size();
    const std::size_t N = keywordTokens.size();
    Tables tables;
    tables.dp.assign(T + 1, std::vector<float>(N + 1, L));
    tables.backtrack.assign(T + 1, std::vector<int>(N + 1, 0));
    tables.lastMatch.assign(T + 1, std::vector<int>(N + 1, 0));
    for (auto& row : tables.dp) row[0] = 0.0f;
    if (N == 0) return tables;

    const std::vector<Symbol> sequence = buildExpandedSequence(keywordTokens);
    const std::size_t M = sequence.size();
    // Two rolling rows suffice for the state scores; the start and last-match frames likewise.
    std::vector<float> previousScore(M, L), currentScore(M, L);
    std::vector<int> previousStart(M, 0), currentStart(M, 0);
    std::vector<int> previousLast(M, 0), currentLast(M, 0);

    const auto extract = [&](std::size_t t, const std::vector<float>& score, const std::vector<int>& start,
                             const std::vector<int>& last) {
        for (std::size_t j = 1; j <= N; ++j) {
            const std::size_t keywordState = 2 * j - 1;
            const std::size_t blankState = 2 * j;
            const std::size_t state = score[blankState] > score[keywordState] ? blankState : keywordState;
            tables.dp[t][j] = score[state];
            tables.backtrack[t][j] = start[state];
            tables.lastMatch[t][j] = last[state];
        }
    };

    previousScore[0] = 0.0f;
    previousStart[0] = 0;
    extract(0, previousScore, previousStart, previousLast);

    for (std::size_t t = 1; t <= T; ++t) {
        const std::vector<float>& frame = logProbs[t - 1];
        std::fill(currentScore.begin(), currentScore.end(), L);
        std::fill(currentStart.begin(), currentStart.end(), 0);
        std::fill(currentLast.begin(), currentLast.end(), 0);
        currentScore[0] = 0.0f;
        currentStart[0] = static_cast<int>(t);
        for (std::size_t s = 1; s < M; ++s) {
            const Symbol& symbol = sequence[s];
            float emission = 0.0f;
            switch (symbol.kind) {
            case SymbolKind::token:
                emission = symbol.id >= 0 && static_cast<std::size_t>(symbol.id) < frame.size()
                               ? frame[static_cast<std::size_t>(symbol.id)]
                               : L;
                break;
            case SymbolKind::blank:
                emission = blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size()
                               ? frame[static_cast<std::size_t>(blankId)]
                               : 0.0f;
                break;
            case SymbolKind::wildcard: emission = 0.0f; break;
            }
            const float stay = previousScore[s];
            const float advance = previousScore[s - 1];
            const float skip = skipAllowed(sequence, s) ? previousScore[s - 2] : L;
            float chosen = 0.0f;
            std::size_t from = s;
            if (stay >= advance) {
                if (stay >= skip) {
                    chosen = stay;
                    from = s;
                } else {
                    chosen = skip;
                    from = s - 2;
                }
            } else if (advance < skip) {
                chosen = skip;
                from = s - 2;
            } else {
                chosen = advance;
                from = s - 1;
            }
            if (chosen <= halfL) continue;
            currentScore[s] = emission + chosen;
            currentStart[s] = previousStart[from];
            currentLast[s] = symbol.kind == SymbolKind::blank ? previousLast[from] : static_cast<int>(t);
        }
        extract(t, currentScore, currentStart, currentLast);
        std::swap(previousScore, currentScore);
        std::swap(previousStart, currentStart);
        std::swap(previousLast, currentLast);
    }
    return tables;
}

std::vector<Spot> ctcWordSpotMultiple(const CtcLogProbs& logProbs, std::span<const int> keywordTokens, float minScore,
                                      bool mergeOverlap, int blankId)
{
    if (keywordTokens.empty() || logProbs.empty()) return {};
    const std::size_t T = logProbs.size();
    const std::size_t N = keywordTokens.size();
    if (T < N) return {};
    const Tables tables = fillDPTable(logProbs, keywordTokens, blankId);
    const int count = nonWildcardCount(keywordTokens);
    const float c = count > 0 ? static_cast<float>(count) : 1.0f;
    const auto score = [&](std::size_t t) { return tables.dp[t][N] / c; };

    std::vector<Spot> spots;
    for (std::size_t t = N; t <= T; ++t) {
        const float current = score(t);
        const float previous = t > N ? score(t - 1) : L;
        const float next = t < T ? score(t + 1) : L;
        if (previous <= current && next < current && current >= minScore) {
            spots.push_back({current, tables.backtrack[t][N], tables.lastMatch[t][N]});
        }
    }
    if (spots.empty()) {
        std::size_t best = N;
        for (std::size_t t = N + 1; t <= T; ++t) {
            if (score(t) > score(best)) best = t;
        }
        if (score(best) >= minScore) spots.push_back({score(best), tables.backtrack[best][N], tables.lastMatch[best][N]});
    }
    if (!mergeOverlap) return spots;

    std::stable_sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return a.startFrame < b.startFrame; });
    std::vector<Spot> merged;
    for (const Spot& spot : spots) {
        if (!merged.empty() && merged.back().endFrame >= spot.startFrame) {
            Spot& last = merged.back();
            const int start = spot.score > last.score ? spot.startFrame : last.startFrame;
            last = {std::max(last.score, spot.score), start, std::max(last.endFrame, spot.endFrame)};
        } else {
            merged.push_back(spot);
        }
    }
    return merged;
}

}  // namespace CtcDPAlgorithm

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId) : m_models(std::move(models)), m_blankId(blankId) {}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const
{
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    const int totalFrames = static_cast<int>(logProbs.size());
    for (const CustomVocabularyTerm& term : customVocabulary.terms) {
        if (static_cast<int>(VocabularyText::characterCount(term.text)) < customVocabulary.minTermLength) continue;
        const std::optional<std::vector<int>>& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!ids || ids->empty()) continue;
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        if (minScore) {
            const int extra = std::max(0, static_cast<int>(ids->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
            threshold = *minScore - ContextBiasingConstants::thresholdRelaxationPerToken * static_cast<float>(extra);
        }
        for (const CtcDPAlgorithm::Spot& spot :
             CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *ids, threshold, true, m_blankId)) {
            result.detections.push_back({term, spot.score, totalFrames, spot.startFrame, spot.endFrame,
                                         static_cast<double>(spot.startFrame) * frameDuration,
                                         static_cast<double>(spot.endFrame) * frameDuration});
        }
    }
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = totalFrames;
    return result;
}

CtcDPAlgorithm::Spot CtcKeywordSpotter::ctcWordSpotConstrained(const CtcLogProbs& logProbs,
                                                               std::span<const int> keywordTokens,
                                                               int searchStartFrame, int searchEndFrame) const
{
    const int lo = std::max(0, searchStartFrame);
    const int hi = std::min(searchEndFrame, static_cast<int>(logProbs.size()));
    const float negativeInfinity = -std::numeric_limits<float>::infinity();
    if (keywordTokens.empty() || lo >= hi) return {negativeInfinity, lo, lo};
    const std::span<const std::vector<float>> window(logProbs.data() + lo, static_cast<std::size_t>(hi - lo));
    const std::size_t N = keywordTokens.size();
    if (window.size() < N) return {negativeInfinity, lo, lo};
    const CtcDPAlgorithm::Tables tables = CtcDPAlgorithm::fillDPTable(window, keywordTokens, m_blankId);
    float best = CtcDPAlgorithm::impossibleScore;
    std::size_t bestRow = N;
    for (std::size_t t = N; t <= window.size(); ++t) {
        if (tables.dp[t][N] > best) {
            best = tables.dp[t][N];
            bestRow = t;
        }
    }
    const int count = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    const float score = count >= 1 ? best / static_cast<float>(count) : best;
    return {score, lo + tables.backtrack[bestRow][N], lo + tables.lastMatch[bestRow][N]};
}

CtcLogProbs CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbs& rawLogits, int blankId, float temperature,
                                               float blankBias)
{
    CtcLogProbs result;
    result.reserve(rawLogits.size());
    for (const std::vector<float>& raw : rawLogits) {
        std::vector<float> frame = raw;
        if (!frame.empty()) {
            if (temperature != 1.0f) {
                for (float& value : frame) value /= temperature;
            }
            const float m = *std::max_element(frame.begin(), frame.end());
            float sum = 0.0f;
            for (float value : frame) sum += std::exp(value - m);
            const float logSum = std::log(sum);
            for (float& value : frame) value = value - m - logSum;
            if (blankBias != 0.0f && blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size()) {
                frame[static_cast<std::size_t>(blankId)] -= blankBias;
            }
        }
        result.push_back(std::move(frame));
    }
    return result;
}

}  // namespace vocalbrook
