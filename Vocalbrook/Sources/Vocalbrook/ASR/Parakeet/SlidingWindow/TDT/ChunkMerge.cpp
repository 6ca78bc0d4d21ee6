#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include "Vocalbrook/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

namespace vocalbrook {

namespace {

constexpr double kFrameSeconds = 0.08;
constexpr std::string_view kMergeBoundary = "\u2581";

struct IndexedToken {
    int index = 0;
    DecodedToken token;
    double start = 0.0;
    double end = 0.0;
};

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string lowerCased(std::string_view text)
{
    std::string out;
    unicode(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool startsWord(std::string_view piece)
{
    return piece.starts_with(kMergeBoundary) || piece.starts_with(' ');
}

bool isPunctuationOrSymbol(UChar32 c)
{
    return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

bool onlyPunctuationOrSymbols(std::string_view piece)
{
    const icu::UnicodeString text = unicode(piece);
    if (text.isEmpty()) return false;
    for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        if (!isPunctuationOrSymbol(text.char32At(at))) return false;
    }
    return true;
}

bool isSpliceSafePiece(std::string_view piece)
{
    return !piece.empty() && (startsWord(piece) || onlyPunctuationOrSymbols(piece));
}

std::optional<std::size_t> wordInitialIndex(const std::vector<DecodedToken>& tokens, int endingAt,
                                            const SpliceSafeIds& safe)
{
    for (int i = std::min(endingAt, static_cast<int>(tokens.size()) - 1); i >= 0; --i) {
        if (safe.contains(tokens[static_cast<std::size_t>(i)].token)) return static_cast<std::size_t>(i);
    }
    return std::nullopt;
}

bool popSeamWord(std::vector<DecodedToken>& tokens, const SpliceSafeIds& safe)
{
    for (std::size_t i = tokens.size(); i > 0; --i) {
        if (safe.contains(tokens[i - 1].token)) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i - 1), tokens.end());
            return true;
        }
    }
    return false;
}

std::vector<DecodedToken> mergeUsingMatches(const std::vector<std::pair<int, int>>& matches,
                                            const std::vector<IndexedToken>& overlapLeft,
                                            const std::vector<IndexedToken>& overlapRight,
                                            const std::vector<DecodedToken>& left, const std::vector<DecodedToken>& right,
                                            const std::optional<SpliceSafeIds>& safe)
{
    std::vector<std::size_t> leftIdx;
    std::vector<std::size_t> rightIdx;
    for (const auto& [l, r] : matches) {
        leftIdx.push_back(static_cast<std::size_t>(overlapLeft[static_cast<std::size_t>(l)].index));
        rightIdx.push_back(static_cast<std::size_t>(overlapRight[static_cast<std::size_t>(r)].index));
    }
    std::vector<DecodedToken> result(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(leftIdx.front()));
    for (std::size_t k = 0; k < matches.size(); ++k) {
        result.push_back(left[leftIdx[k]]);  // a matched token keeps the left decode's timing
        if (k + 1 == matches.size()) break;
        const auto leftGap = std::span(left).subspan(leftIdx[k] + 1, leftIdx[k + 1] - leftIdx[k] - 1);
        const auto rightGap = std::span(right).subspan(rightIdx[k] + 1, rightIdx[k + 1] - rightIdx[k] - 1);
        const auto& longer = rightGap.size() > leftGap.size() ? rightGap : leftGap;
        result.insert(result.end(), longer.begin(), longer.end());
    }
    const std::size_t a = rightIdx.back() + 1;
    if (a >= right.size()) return result;
    if (!safe || safe->contains(right[a].token)) {
        result.insert(result.end(), right.begin() + static_cast<std::ptrdiff_t>(a), right.end());
        return result;
    }
    // The seam lies inside a word: take that word whole from the right when it starts there,
    // else finish it from the left and resume the right at its next word.
    const auto w = wordInitialIndex(right, static_cast<int>(rightIdx.back()), *safe);
    if (w && popSeamWord(result, *safe)) {
        result.insert(result.end(), right.begin() + static_cast<std::ptrdiff_t>(*w), right.end());
        return result;
    }
    for (std::size_t j = leftIdx.back() + 1; j < left.size() && !safe->contains(left[j].token); ++j) {
        result.push_back(left[j]);
    }
    std::size_t resume = a;
    while (resume < right.size() && !safe->contains(right[resume].token)) ++resume;
    if (resume == right.size()) resume = a;
    result.insert(result.end(), right.begin() + static_cast<std::ptrdiff_t>(resume), right.end());
    return result;
}

std::vector<DecodedToken> mergeByMidpoint(const std::vector<DecodedToken>& left, const std::vector<DecodedToken>& right,
                                          double leftEndTime, double rightStartTime, double frameDuration,
                                          const std::optional<SpliceSafeIds>& safe)
{
    const double mid = (leftEndTime + rightStartTime) * 0.5;
    const auto firstAtOrAfter = [&](const std::vector<DecodedToken>& tokens) {
        std::size_t i = 0;
        while (i < tokens.size() && frameDuration * static_cast<double>(tokens[i].timestamp) < mid) ++i;
        return i;
    };
    std::size_t cutLeft = firstAtOrAfter(left);
    std::size_t cutRight = firstAtOrAfter(right);
    if (safe) {
        if (cutLeft > 0 && cutLeft < left.size()) {
            while (cutLeft < left.size() && !safe->contains(left[cutLeft].token)) ++cutLeft;
        }
        std::size_t next = cutRight;
        while (next < right.size() && !safe->contains(right[next].token)) ++next;
        if (next < right.size()) cutRight = next;
    }
    std::vector<DecodedToken> result(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(cutLeft));
    result.insert(result.end(), right.begin() + static_cast<std::ptrdiff_t>(cutRight), right.end());
    return result;
}

struct SeamWord {
    std::vector<DecodedToken> tokens;
    icu::UnicodeString core;
    std::int64_t startTimestamp = 0;
    bool endsSentence = false;
};

bool trimmedFromCore(UChar32 c)
{
    return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_ZS_MASK)) != 0 || c == '\t';
}

icu::UnicodeString trimmedCore(const icu::UnicodeString& text)
{
    std::int32_t begin = 0;
    std::int32_t end = text.length();
    while (begin < end && trimmedFromCore(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const std::int32_t previous = text.moveIndex32(end, -1);
        if (!trimmedFromCore(text.char32At(previous))) break;
        end = previous;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

}  // namespace

std::optional<SpliceSafeIds> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary)
{
    if (vocabulary.empty()) return std::nullopt;
    SpliceSafeIds safe;
    for (const auto& [id, piece] : vocabulary) {
        if (isSpliceSafePiece(piece)) safe.insert(id);
    }
    return safe;
}

std::optional<CaseVariantIds> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary)
{
    if (vocabulary.empty()) return std::nullopt;
    std::map<std::string, std::vector<int>> groups;
    for (const auto& [id, piece] : vocabulary) groups[lowerCased(piece)].push_back(id);
    CaseVariantIds canonical;
    for (const auto& [lower, ids] : groups) {
        if (ids.size() < 2) continue;
        std::optional<int> chosen;
        for (const int id : ids) {
            if (vocabulary.at(id) == lower) {
                chosen = id;
                break;
            }
        }
        const int target = chosen.value_or(*std::min_element(ids.begin(), ids.end()));
        for (const int id : ids) canonical[id] = target;
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

std::vector<DecodedToken> ChunkProcessor::mergeChunks(const std::vector<DecodedToken>& left,
                                                      const std::vector<DecodedToken>& right,
                                                      const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                                                      const std::optional<CaseVariantIds>& caseVariantIds) const
{
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEndTime = static_cast<double>(left.back().timestamp) * kFrameSeconds + kFrameSeconds;
    const double rightStartTime = static_cast<double>(right.front().timestamp) * kFrameSeconds;
    if (leftEndTime <= rightStartTime) {
        std::vector<DecodedToken> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }

    const auto indexed = [](const std::vector<DecodedToken>& tokens, auto keep) {
        std::vector<IndexedToken> out;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const double start = static_cast<double>(tokens[i].timestamp) * kFrameSeconds;
            const IndexedToken item{static_cast<int>(i), tokens[i], start, start + kFrameSeconds};
            if (keep(item)) out.push_back(item);
        }
        return out;
    };
    const auto overlapLeft =
        indexed(left, [&](const IndexedToken& t) { return t.end > rightStartTime - m_overlapSeconds; });
    const auto overlapRight =
        indexed(right, [&](const IndexedToken& t) { return t.start < leftEndTime + m_overlapSeconds; });
    if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
        return mergeByMidpoint(left, right, leftEndTime, rightStartTime, kFrameSeconds, spliceSafeTokenIds);
    }

    const double tolerance = m_overlapSeconds * 0.5;
    const auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
        bool same = a.token.token == b.token.token;
        if (!same && caseVariantIds) {
            const auto ia = caseVariantIds->find(a.token.token);
            const auto ib = caseVariantIds->find(b.token.token);
            same = ia != caseVariantIds->end() && ib != caseVariantIds->end() && ia->second == ib->second;
        }
        return same && std::abs(a.start - b.start) < tolerance;
    };

    std::size_t bestI = 0;
    std::size_t bestJ = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
        for (std::size_t j = 0; j < overlapRight.size(); ++j) {
            std::size_t length = 0;
            while (i + length < overlapLeft.size() && j + length < overlapRight.size()
                   && matches(overlapLeft[i + length], overlapRight[j + length])) {
                ++length;
            }
            if (length > bestLength) {
                bestI = i;
                bestJ = j;
                bestLength = length;
            }
        }
    }
    const std::size_t minRun = overlapLeft.size() <= 3 ? 1 : overlapLeft.size() / 2;
    std::vector<std::pair<int, int>> pairs;
    if (bestLength > 0 && bestLength >= minRun) {
        for (std::size_t k = 0; k < bestLength; ++k) pairs.emplace_back(static_cast<int>(bestI + k), static_cast<int>(bestJ + k));
    } else {
        for (const SequenceMatch& m : SequenceMatcher::findLongestCommonSubsequence(
                 std::span<const IndexedToken>(overlapLeft), std::span<const IndexedToken>(overlapRight), matches)) {
            pairs.emplace_back(m.leftStartIndex, m.rightStartIndex);
        }
    }
    if (pairs.empty()) return mergeByMidpoint(left, right, leftEndTime, rightStartTime, kFrameSeconds, spliceSafeTokenIds);
    return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafeTokenIds);
}

std::vector<DecodedToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                                     const Vocabulary& vocabulary) const
{
    if (vocabulary.empty() || tokens.size() <= 1) return tokens;
    const auto maxGapFrames = static_cast<std::int64_t>(std::lround(m_overlapSeconds / kFrameSeconds));

    std::vector<SeamWord> words;
    std::vector<std::string> texts;
    for (const DecodedToken& token : tokens) {
        const auto found = vocabulary.find(token.token);
        const std::string_view piece = found == vocabulary.end() ? std::string_view{} : std::string_view{found->second};
        if (words.empty() || startsWord(piece)) {
            words.push_back({{}, {}, token.timestamp, false});
            texts.emplace_back();
        }
        words.back().tokens.push_back(token);
        std::string_view text = piece;
        if (text.starts_with(kMergeBoundary)) text.remove_prefix(kMergeBoundary.size());
        else if (text.starts_with(' ')) text.remove_prefix(1);
        texts.back() += text;
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        words[w].core = trimmedCore(unicode(texts[w]));
        const char last = texts[w].empty() ? '\0' : texts[w].back();
        words[w].endsSentence = last == '.' || last == '?' || last == '!' || last == ':';
    }

    std::vector<bool> kept(words.size(), true);
    std::size_t r = 0;
    for (std::size_t c = 1; c < words.size(); ++c) {
        const SeamWord& ref = words[r];
        const SeamWord& cur = words[c];
        if (ref.core.isEmpty() || cur.core.isEmpty() || ref.core == cur.core) {
            r = c;
            continue;
        }
        icu::UnicodeString refLower = ref.core;
        icu::UnicodeString curLower = cur.core;
        refLower.toLower(icu::Locale::getRoot());
        curLower.toLower(icu::Locale::getRoot());
        if (refLower != curLower || !u_isalpha(cur.core.char32At(0)) || ref.endsSentence
            || cur.startTimestamp - ref.startTimestamp > maxGapFrames) {
            r = c;
            continue;
        }
        // Same word in two cases across a seam: keep the lower-case decode.
        if (cur.core != curLower) {
            kept[c] = false;
        } else {
            kept[r] = false;
            r = c;
        }
    }
    std::vector<DecodedToken> result;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (kept[w]) result.insert(result.end(), words[w].tokens.begin(), words[w].tokens.end());
    }
    return result;
}

}  // namespace vocalbrook
