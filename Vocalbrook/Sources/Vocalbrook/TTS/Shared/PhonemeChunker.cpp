#include "Vocalbrook/TTS/Shared/PhonemeChunker.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace vocalbrook::PhonemeChunker {

namespace {

char32_t firstScalar(std::string_view character)
{
    const auto scalars = G2PUnicode::scalars(character);
    return scalars.empty() ? U'\uFFFD' : scalars.front();
}

bool isWhiteSpace(std::string_view character) { return G2PUnicode::isWhitespace(firstScalar(character)); }

// What trimming removes: the space separators, tab, line feed to carriage return, NEL, U+2028
// and U+2029.
bool isTrimmed(std::string_view character)
{
    const char32_t c = firstScalar(character);
    return c == U'\t' || (c >= U'\n' && c <= U'\r') || c == U'\u0085' || c == U'\u2028' || c == U'\u2029'
        || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string trimmedJoin(const std::vector<std::string>& characters, std::size_t begin, std::size_t end)
{
    while (begin < end && isTrimmed(characters[begin])) ++begin;
    while (end > begin && isTrimmed(characters[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += characters[i];
    return out;
}

}  // namespace

const std::set<std::string>& defaultBoundaryPunctuation()
{
    static const std::set<std::string> marks{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return marks;
}

std::vector<std::string> chunk(std::string_view text, int maxLength, const std::set<std::string>& boundaryPunctuation)
{
    const auto characters = G2PUnicode::graphemes(text);
    std::vector<std::string> pieces;
    if (characters.empty()) return pieces;
    const auto limit = static_cast<std::size_t>(std::max(maxLength, 1));
    const auto count = characters.size();
    if (limit >= count) {
        auto whole = trimmedJoin(characters, 0, count);
        if (!whole.empty()) pieces.push_back(std::move(whole));
        return pieces;
    }
    std::size_t start = 0;
    while (start < count && isWhiteSpace(characters[start])) ++start;
    while (count - start > limit) {
        std::size_t cut = start + limit;
        for (std::size_t i = start + limit - 1; i > start; --i) {
            if (isWhiteSpace(characters[i]) || boundaryPunctuation.contains(characters[i])) {
                cut = i + 1;
                break;
            }
        }
        auto piece = trimmedJoin(characters, start, cut);
        if (!piece.empty()) pieces.push_back(std::move(piece));
        start = cut;
        while (start < count && isWhiteSpace(characters[start])) ++start;
    }
    auto rest = trimmedJoin(characters, start, count);
    if (!rest.empty()) pieces.push_back(std::move(rest));
    return pieces;
}

}  // namespace vocalbrook::PhonemeChunker
