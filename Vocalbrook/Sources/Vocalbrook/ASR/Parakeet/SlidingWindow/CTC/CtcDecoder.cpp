#include "CtcDecoder.h"

#include "ARPALanguageModel.h"
#include "Vocalbrook/Shared/ASRConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vocalbrook {

namespace {

constexpr float decoderNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view decoderBoundary = ASRConstants::sentencePieceWordBoundary;

// Beams keyed by prefix, visited in the order they were first made.
class BeamMap {
public:
    CtcBeam* find(const std::vector<int>& prefix)
    {
        for (CtcBeam& beam : m_beams) {
            if (beam.prefix == prefix) return &beam;
        }
        return nullptr;
    }

    // Merges `value` into the named probability of an existing beam, or makes one from `fresh`.
    void add(CtcBeam fresh, bool intoBlank, float value)
    {
        if (CtcBeam* existing = find(fresh.prefix)) {
            float& target = intoBlank ? existing->pBlank : existing->pNonBlank;
            target = logAddExp(target, value);
            return;
        }
        (intoBlank ? fresh.pBlank : fresh.pNonBlank) = value;
        m_beams.push_back(std::move(fresh));
    }

    std::vector<CtcBeam>& beams() { return m_beams; }

private:
    std::vector<CtcBeam> m_beams;
};

std::string joinedPieces(const std::vector<std::string>& pieces)
{
    return std::accumulate(pieces.begin(), pieces.end(), std::string{});
}

}  // namespace

float logAddExp(float a, float b)
{
    if (a == decoderNegativeInfinity) return b;
    if (b == decoderNegativeInfinity) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(std::span<const int> ids, const std::map<int, std::string>& vocabulary)
{
    std::string text;
    for (int id : ids) {
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
    }
    std::string spaced;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, decoderBoundary.size(), decoderBoundary) == 0) {
            spaced.push_back(' ');
            i += decoderBoundary.size();
        } else {
            spaced.push_back(text[i++]);
        }
    }
    const std::size_t begin = spaced.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const std::size_t end = spaced.find_last_not_of(" \t");
    return spaced.substr(begin, end - begin + 1);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const std::map<int, std::string>& vocabulary,
                            int blankId)
{
    std::vector<int> ids;
    int previous = -1;
    for (const std::vector<float>& frame : logProbs) {
        if (frame.empty()) continue;
        const int best = static_cast<int>(std::max_element(frame.begin(), frame.end()) - frame.begin());
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const MLMultiArray& logProbs, const std::map<int, std::string>& vocabulary, int blankId)
{
    const auto& shape = logProbs.shape();
    if (shape.size() != 3) return {};
    const std::int64_t frames = shape[1];
    const std::int64_t size = shape[2];
    std::vector<int> ids;
    int previous = -1;
    for (std::int64_t t = 0; t < frames; ++t) {
        float bestValue = decoderNegativeInfinity;
        int best = 0;
        for (std::int64_t j = 0; j < size; ++j) {
            const auto value = static_cast<float>(logProbs[t * size + j]);
            if (value > bestValue) {
                bestValue = value;
                best = static_cast<int>(j);
            }
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const std::map<int, std::string>& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates)
{
    if (logProbs.empty() || logProbs.front().empty()) return {};
    const std::size_t V = logProbs.front().size();
    std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, decoderNegativeInfinity, 0.0f, {}, std::nullopt}};
    const std::size_t keep = static_cast<std::size_t>(std::max(0, beamWidth));
    const std::size_t candidatesKept = static_cast<std::size_t>(std::max(0, tokenCandidates));

    for (const std::vector<float>& frame : logProbs) {
        const float blankLogProb = blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size()
                                       ? frame[static_cast<std::size_t>(blankId)]
                                       : decoderNegativeInfinity;
        std::vector<int> candidates;
        for (std::size_t id = 0; id < V && id < frame.size(); ++id) {
            if (static_cast<int>(id) != blankId) candidates.push_back(static_cast<int>(id));
        }
        std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
            return frame[static_cast<std::size_t>(a)] > frame[static_cast<std::size_t>(b)];
        });
        if (candidates.size() > candidatesKept) candidates.resize(candidatesKept);

        BeamMap next;
        for (const CtcBeam& beam : beams) {
            const float total = beam.totalAcoustic();
            next.add(CtcBeam{beam.prefix, decoderNegativeInfinity, decoderNegativeInfinity, beam.lmScore, beam.wordPieces, beam.prevWord},
                     true, total + blankLogProb);
            for (int token : candidates) {
                const float lp = frame[static_cast<std::size_t>(token)];
                std::vector<std::string> pieces = beam.wordPieces;
                std::optional<std::string> prevWord = beam.prevWord;
                float lmStep = 0.0f;
                if (lm) {
                    const auto found = vocabulary.find(token);
                    const std::string piece = found == vocabulary.end() ? std::string{} : found->second;
                    if (piece.starts_with(decoderBoundary)) {
                        const std::string finished = joinedPieces(beam.wordPieces);
                        if (!finished.empty()) {
                            lmStep = wordBonus + lmWeight * lm->score(finished, beam.prevWord);
                            prevWord = finished;
                        }
                        const std::string rest = piece.substr(decoderBoundary.size());
                        pieces = rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{rest};
                    } else {
                        pieces.push_back(piece);
                    }
                }
                std::vector<int> extended = beam.prefix;
                extended.push_back(token);
                CtcBeam grown{std::move(extended), decoderNegativeInfinity, decoderNegativeInfinity, beam.lmScore + lmStep,
                              std::move(pieces), std::move(prevWord)};
                if (beam.lastToken() == token) {
                    next.add(CtcBeam{beam.prefix, decoderNegativeInfinity, decoderNegativeInfinity, beam.lmScore, beam.wordPieces,
                                     beam.prevWord},
                             false, beam.pNonBlank + lp);
                    next.add(std::move(grown), false, beam.pBlank + lp);
                } else {
                    next.add(std::move(grown), false, total + lp);
                }
            }
        }
        std::vector<CtcBeam>& made = next.beams();
        std::stable_sort(made.begin(), made.end(), [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
        if (made.size() > keep) made.resize(keep);
        beams = std::move(made);
    }
    if (lm) {
        for (CtcBeam& beam : beams) {
            const std::string word = joinedPieces(beam.wordPieces);
            if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
        }
    }
    if (beams.empty()) return {};
    const CtcBeam* best = &beams.front();
    for (const CtcBeam& beam : beams) {
        if (beam.total() > best->total()) best = &beam;
    }
    return decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const MLMultiArray& logProbs, const std::map<int, std::string>& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates)
{
    const auto& shape = logProbs.shape();
    if (shape.size() != 3) return {};
    const std::int64_t frames = shape[1];
    const std::int64_t size = shape[2];
    std::vector<std::vector<float>> nested(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    for (std::int64_t t = 0; t < frames; ++t) {
        auto& frame = nested[static_cast<std::size_t>(t)];
        frame.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
        for (std::int64_t j = 0; j < size; ++j) frame[static_cast<std::size_t>(j)] = static_cast<float>(logProbs[t * size + j]);
    }
    return ctcBeamSearch(nested, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace vocalbrook
