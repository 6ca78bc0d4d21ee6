// Text to the phoneme string: tokens, hyphenated compounds, clauses cut at punctuation, and the
// output with the marks the LuxTts tokenizer reads.

#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.h"
#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2pTables.h"

#include <unicode/uchar.h>

#include <array>

namespace vocalbrook {

namespace {

namespace Sym = LuxTtsG2pSymbols;

// A run of the input with its bounds in scalars (end exclusive).
struct RawToken {
    std::u32string text;
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Entry {
    std::optional<LuxTtsG2p::Item> item;
    std::string punct;
    std::size_t start = 0;
    std::size_t end = 0;
};

constexpr std::string_view wordDot = "d\u02C8\u0251\u02D0t";
constexpr std::string_view wordExclamation = "\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n";
constexpr std::array<std::string_view, 8> breakMarks{"\"", "'", "(", ")", "[", "]", "\u00AB", "\u00BB"};

bool isWhitespace(char32_t c)
{
    return c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }
bool isDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
bool isAsciiLetter(char32_t c) { return c <= 0x7F && isLetter(c); }

std::vector<RawToken> rawTokens(std::u32string_view text)
{
    std::vector<RawToken> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = text[i];
        std::size_t end = i + 1;
        if (isWhitespace(c)) {
            i = end;
            continue;
        }
        if (isAsciiLetter(c)) {
            while (end < text.size() && (isAsciiLetter(text[end]) || text[end] == U'\'')) ++end;
        } else if (isDigit(c)) {
            while (end < text.size() && isDigit(text[end])) ++end;
        }
        tokens.push_back({std::u32string(text.substr(i, end - i)), i, end});
        i = end;
    }
    return tokens;
}

bool startsWithLetter(const RawToken& token) { return !token.text.empty() && isLetter(token.text.front()); }

std::vector<Entry> itemEntries(const std::vector<RawToken>& tokens)
{
    std::vector<Entry> entries;
    for (std::size_t k = 0; k < tokens.size();) {
        const RawToken& token = tokens[k];
        // A hyphen chain: letters, "-", letters, each touching the one before.
        const auto hyphenAt = [&tokens](std::size_t at) {
            return at + 2 < tokens.size() && tokens[at + 1].text == U"-" && tokens[at + 1].start == tokens[at].end
                && startsWithLetter(tokens[at + 2]) && tokens[at + 2].start == tokens[at + 1].end;
        };
        if (startsWithLetter(token) && hyphenAt(k)) {
            std::vector<std::string> parts{G2PUnicode::utf8(token.text)};
            std::size_t last = k;
            while (hyphenAt(last)) {
                last += 2;
                parts.push_back(G2PUnicode::utf8(tokens[last].text));
            }
            entries.push_back({LuxTtsG2p::Item::hyph(std::move(parts)), {}, token.start, tokens[last].end});
            k = last + 1;
            continue;
        }
        if (isLetter(token.text.front()) || isDigit(token.text.front())) {
            entries.push_back({LuxTtsG2p::Item::word(G2PUnicode::utf8(token.text)), {}, token.start, token.end});
        } else {
            entries.push_back({std::nullopt, G2PUnicode::utf8(token.text), token.start, token.end});
        }
        ++k;
    }
    return entries;
}

}  // namespace

std::string LuxTtsG2p::phonemize(std::string_view text) const { return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text)); }

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const
{
    const std::vector<Entry> entries = itemEntries(rawTokens(G2PUnicode::scalars(text)));

    std::vector<Item> clause;
    std::vector<bool> breaks;
    bool pendingBreak = false;
    std::string pieces;
    const auto endClause = [&] {
        if (!clause.empty()) {
            std::string joined;
            for (const std::string& unit : phonemizeClause(clause, true, breaks)) {
                if (unit.empty()) continue;
                if (!joined.empty()) joined += ' ';
                joined += unit;
            }
            pieces += joined;
        }
        clause.clear();
        breaks.clear();
    };

    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& entry = entries[k];
        if (entry.item) {
            clause.push_back(*entry.item);
            breaks.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        const std::string mark = entry.punct == "\u2014" || entry.punct == "\u2013" ? std::string(";") : entry.punct;
        // Touching a word on both sides ("example.com", "Wow!Great"); a run of marks ("!!") is not inside a word.
        const bool enclosed = k > 0 && k + 1 < entries.size() && entries[k - 1].item && entries[k + 1].item
            && entry.start == entries[k - 1].end && entry.end == entries[k + 1].start;
        if (Sym::contains(Sym::clausePunct, mark) || mark == "\u2026") {
            if (enclosed && mark == ".") {
                // "example.com": the dot is said as a word.
                clause.push_back(Item::literal(std::string(wordDot)));
                breaks.push_back(false);
            } else if (enclosed && mark == "!") {
                clause.push_back(Item::literal(std::string(wordExclamation)));
                breaks.push_back(false);
            } else if (enclosed && mark == ",") {
                // "3,4" or "a,b": no pause.
            } else {
                endClause();
                if (!(enclosed && mark == "?") && mark != "\u2026") {
                    pieces += mark;
                    if (mark == "," || mark == ";" || mark == ":") pieces += ' ';
                }
                pendingBreak = false;
            }
        } else if (Sym::contains(breakMarks, mark)) {
            if (!clause.empty()) pendingBreak = true;
        }
    }
    endClause();

    for (std::size_t at = pieces.find("  "); at != std::string::npos; at = pieces.find("  ", at)) pieces.erase(at, 1);
    const std::size_t first = pieces.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = pieces.find_last_not_of(" \t");
    return pieces.substr(first, last - first + 1);
}

}  // namespace vocalbrook
