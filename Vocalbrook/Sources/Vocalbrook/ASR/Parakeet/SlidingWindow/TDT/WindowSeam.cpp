#include "WindowSeam.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>

namespace vocalbrook::WindowSeam {

namespace {

constexpr std::string_view kSeamBoundary = "\u2581";

bool isPunctuationScalar(UChar32 c)
{
    return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

bool isSpace(UChar32 c)
{
    return u_isUWhiteSpace(c) != 0;
}

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Drops scalars matching `drop` from both ends.
template <class Predicate>
icu::UnicodeString trimmed(const icu::UnicodeString& text, Predicate drop)
{
    std::int32_t begin = 0;
    std::int32_t end = text.length();
    while (begin < end && drop(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const std::int32_t previous = text.moveIndex32(end, -1);
        if (!drop(text.char32At(previous))) break;
        end = previous;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

// The piece without one leading "▁", trimmed of white space.
icu::UnicodeString coreOf(std::string_view piece)
{
    if (piece.starts_with(kSeamBoundary)) piece.remove_prefix(kSeamBoundary.size());
    return trimmed(unicode(piece), isSpace);
}

bool allPunctuation(const icu::UnicodeString& text)
{
    for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        if (!isPunctuationScalar(text.char32At(at))) return false;
    }
    return true;
}

// A pure-punctuation connector whose next piece continues the word.
bool connectsTo(std::span<const std::string> pieces, std::size_t index)
{
    return isConnectorPiece(pieces[index]) && index + 1 < pieces.size() && !isMarkerPiece(pieces[index + 1])
        && !isPunctuationPiece(pieces[index + 1]);
}

}  // namespace

bool isMarkerPiece(std::string_view piece)
{
    return piece.starts_with(kSeamBoundary) || piece.starts_with(' ');
}

bool isPunctuationPiece(std::string_view piece)
{
    const icu::UnicodeString core = coreOf(piece);
    return !core.isEmpty() && allPunctuation(core);
}

bool isConnectorPiece(std::string_view piece)
{
    return piece == "'" || piece == "\u2019" || piece == "-";
}

std::optional<std::size_t> trailingWordStartIndex(std::span<const std::string> pieces)
{
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (isMarkerPiece(pieces[i])) return i > 0 ? std::optional<std::size_t>(i) : std::nullopt;
    }
    return std::nullopt;
}

bool startsWordPiece(std::span<const std::string> pieces, std::size_t index)
{
    const std::string& piece = pieces[index];
    if (!isMarkerPiece(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    std::string stripped;
    for (std::size_t at = 0; at < piece.size();) {
        if (std::string_view(piece).substr(at).starts_with(kSeamBoundary)) {
            at += kSeamBoundary.size();
        } else {
            stripped += piece[at++];
        }
    }
    const std::string core = utf8(trimmed(unicode(stripped), isSpace));
    if (core != "'" && core != "\u2019" && core != "-") return false;
    return index + 1 < pieces.size() && !isMarkerPiece(pieces[index + 1]) && !isPunctuationPiece(pieces[index + 1]);
}

std::size_t wordExtent(std::span<const std::string> pieces, std::size_t start)
{
    std::size_t i = start + 1;
    while (i < pieces.size()) {
        if (isMarkerPiece(pieces[i])) break;
        if (!isPunctuationPiece(pieces[i])) {
            ++i;
        } else if (connectsTo(pieces, i)) {
            i += 2;
        } else {
            break;
        }
    }
    return i;
}

std::string wordCore(std::span<const std::string> pieces)
{
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    icu::UnicodeString text = unicode(joined);
    text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2581)), icu::UnicodeString(static_cast<UChar32>(' ')));
    text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)), icu::UnicodeString(static_cast<UChar32>('\'')));
    text.toLower(icu::Locale::getRoot());
    return utf8(trimmed(text, [](UChar32 c) { return isSpace(c) || isPunctuationScalar(c); }));
}

std::vector<WordAt> words(std::span<const std::string> pieces, std::span<const std::int64_t> timestamps,
                          std::size_t upTo)
{
    const std::size_t n = std::min({upTo, pieces.size(), timestamps.size()});
    std::vector<WordAt> found;
    for (std::size_t i = 0; i < n;) {
        if (startsWordPiece(pieces, i)) {
            const std::size_t end = std::min(wordExtent(pieces, i), n);
            found.push_back({wordCore(pieces.subspan(i, end - i)), timestamps[i]});
            i = end;
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<std::string> firstWordPieces(std::span<const std::string> pieces)
{
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (startsWordPiece(pieces, i)) {
            const std::size_t end = wordExtent(pieces, i);
            return {pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin() + static_cast<std::ptrdiff_t>(end)};
        }
    }
    return {};
}

SeamDrop reconcileFinalWindowSeam(std::span<const int> previousTokens, std::span<const std::int64_t> previousTimestamps,
                                  std::size_t trailingWordStart, std::span<const int> currentTokens,
                                  std::span<const std::int64_t> currentTimestamps,
                                  std::span<const std::string> currentPieces,
                                  std::span<const std::string> previousPieces,
                                  std::span<const std::string> suppressedPieces,
                                  std::span<const std::int64_t> suppressedTimestamps, std::int64_t jitterFrames,
                                  std::int64_t frameTolerance)
{
    const std::size_t k = trailingWordStart;
    const std::size_t count = currentTokens.size();
    if (k < 1 || k >= previousTokens.size() || previousTimestamps.size() != previousTokens.size()
        || currentTimestamps.size() != count || currentPieces.size() != count || count == 0
        || previousPieces.size() != previousTokens.size()) {
        return {};
    }
    const std::int64_t J = jitterFrames;
    const std::int64_t F = frameTolerance;
    const std::int64_t t0 = previousTimestamps[k];
    const std::int64_t tLast = previousTimestamps.back();
    const int trailingCount = static_cast<int>(previousTokens.size() - k);
    const std::int64_t maxCT = *std::max_element(currentTimestamps.begin(), currentTimestamps.end());
    const auto& CP = currentPieces;
    const auto& CT = currentTimestamps;
    const auto punctuationNotStarting = [&](std::size_t at) { return isPunctuationPiece(CP[at]) && !startsWordPiece(CP, at); };

    // Fragments of a word cut by the window's start.
    std::size_t d = 0;
    while (d < count) {
        if (isMarkerPiece(CP[d])) break;
        if (!isPunctuationPiece(CP[d])) {
            ++d;
        } else if (connectsTo(CP, d)) {
            d += 2;
        } else {
            break;
        }
    }
    const std::size_t d1 = d;

    // Words already emitted before the trailing word.
    const std::vector<WordAt> emitted = words(previousPieces, previousTimestamps, k);
    while (d < count) {
        if (punctuationNotStarting(d) && CT[d] <= t0) {
            ++d;
            continue;
        }
        if (!startsWordPiece(CP, d)) break;
        const std::size_t x = wordExtent(CP, d);
        const std::string w = wordCore(CP.subspan(d, x - d));
        if (CT[d] > t0 + J || w.empty() || emitted.empty()) break;
        const bool seen = std::any_of(emitted.begin(), emitted.end(), [&](const WordAt& word) {
            return word.core == w && std::llabs(word.frame - CT[d]) <= F;
        });
        if (!seen) break;
        d = x;
    }

    // Is the previous trailing word superseded by the new decode?
    const std::string trailingCore = wordCore(previousPieces.subspan(k));
    const std::vector<std::string> firstPieces = firstWordPieces(CP.subspan(d));
    const std::string firstCore = wordCore(firstPieces);
    const bool extends = maxCT > tLast + J;
    std::optional<std::size_t> e;
    for (std::size_t i = d; i < count; ++i) {
        if (startsWordPiece(CP, i)) {
            e = i;
            break;
        }
    }
    const bool overlap = extends && e && CT[*e] <= tLast + J;
    bool dropTrailing = false;
    if (!firstCore.empty() && !trailingCore.empty() && firstCore != trailingCore) {
        dropTrailing = overlap && (firstCore.starts_with(trailingCore) || d1 == 0 || CT[0] < t0);
    }
    const std::size_t keptCount = dropTrailing ? k : previousTokens.size();
    const int droppedPrevious = dropTrailing ? trailingCount : 0;
    const std::int64_t lastKept = previousTimestamps[keptCount - 1];

    // The trailing word decoded again at the same place: the current copy goes.
    if (!dropTrailing && e && firstCore == trailingCore) {
        bool echoed = false;
        if (suppressedPieces.size() == suppressedTimestamps.size()) {
            for (const WordAt& word : words(suppressedPieces, suppressedTimestamps, suppressedPieces.size())) {
                if (word.core == trailingCore && std::llabs(word.frame - t0) <= F) echoed = true;
            }
        }
        if (!echoed && std::llabs(CT[*e] - t0) <= F) {
            d = wordExtent(CP, *e);
            if (isPunctuationPiece(previousPieces.back())) {
                while (d < count && punctuationNotStarting(d)) ++d;
            }
        }
    }

    // Units that repeat kept tokens at their frames.
    while (d < count) {
        if (punctuationNotStarting(d) && CT[d] <= t0) {
            ++d;
            continue;
        }
        if (CT[d] > lastKept + J) break;
        const std::size_t end = startsWordPiece(CP, d) ? wordExtent(CP, d) : d + 1;
        bool repeated = keptCount > 0;
        for (std::size_t i = d; i < end && repeated; ++i) {
            bool found = false;
            for (std::size_t j = 0; j < keptCount && !found; ++j) {
                found = previousTokens[j] == currentTokens[i] && std::llabs(previousTimestamps[j] - CT[i]) <= F;
            }
            repeated = found;
        }
        if (!repeated) break;
        d = end;
    }
    return {droppedPrevious, static_cast<int>(d)};
}

}  // namespace vocalbrook::WindowSeam
