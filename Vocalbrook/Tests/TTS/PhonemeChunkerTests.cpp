#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/Shared/NemoTextNormalizer.h"
#include "Vocalbrook/TTS/Shared/PhonemeChunker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vocalbrook {
namespace {

using Pieces = std::vector<std::string>;

TEST(PhonemeChunkerTest, CutsAfterBoundariesOrHard)
{
    struct Case {
        const char* text;
        int maxLength;
        Pieces expected;
    };
    const Case cases[] = {
        {"abc, def ghi", 6, {"abc,", "def", "ghi"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"ab.cd", 3, {"ab.", "cd"}},
        {"  a b\tc  ", 20, {"a b\tc"}},
        {"   ", 20, {}},
        {"", 3, {}},
        {"   \n ", 2, {}},
        {"   abcd efgh", 5, {"abcd", "efgh"}},
        {",abcd", 3, {",ab", "cd"}},
        {"ab\u2026cd\u2014ef", 4, {"ab\u2026", "cd\u2014", "ef"}},
        {"a\u0301b\u0301c\u0301d\u0301", 2, {"a\u0301b\u0301", "c\u0301d\u0301"}},
        {"ab cd!ef?gh", 4, {"ab", "cd!", "ef?", "gh"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhonemeChunker::chunk(c.text, c.maxLength), c.expected) << c.text << " / " << c.maxLength;
    }
}

TEST(PhonemeChunkerTest, AnEmptyBoundarySetCutsOnlyAtWhiteSpace)
{
    EXPECT_EQ(PhonemeChunker::chunk("ab,cd ef", 4, {}), (Pieces{"ab,c", "d ef"}));
    EXPECT_EQ(PhonemeChunker::chunk("ab,cd ef", 4), (Pieces{"ab,", "cd", "ef"}));
}

// Every non-blank character lands in exactly one piece, in order, and no piece is too long.
TEST(PhonemeChunkerTest, PiecesCoverTheTextWithinTheLimit)
{
    const std::string text = "ðə kwˈɪk bɹˈaʊn fˈɑks, dʒˈʌmps ˈoʊvɚ ðə lˈeɪzi dˈɑɡ! ænd ɹˈʌnz əwˈeɪ… fˈæst";
    for (int limit = 1; limit <= 30; ++limit) {
        const auto pieces = PhonemeChunker::chunk(text, limit);
        std::string joined;
        for (const auto& piece : pieces) {
            EXPECT_FALSE(piece.empty());
            EXPECT_LE(static_cast<int>(G2PUnicode::graphemes(piece).size()), limit) << piece;
            EXPECT_NE(piece.front(), ' ');
            EXPECT_NE(piece.back(), ' ');
            for (const char c : piece) {
                if (c != ' ') joined += c;
            }
        }
        std::string expected;
        for (const char c : text) {
            if (c != ' ') expected += c;
        }
        EXPECT_EQ(joined, expected) << limit;
    }
}

TEST(NemoTextNormalizerTest, PassesTextThroughAndMatchesRawValuesExactly)
{
    EXPECT_FALSE(NemoTextNormalizer::isAvailable);
    EXPECT_EQ(NemoTextNormalizer::normalize("12 rue\xFF", NemoTextNormalizer::Language::french), "12 rue\xFF");
    EXPECT_EQ(NemoTextNormalizer::languageFromRawValue("hi"), NemoTextNormalizer::Language::hindi);
    EXPECT_EQ(NemoTextNormalizer::languageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(NemoTextNormalizer::rawValue(NemoTextNormalizer::Language::mandarin), "zh");
}

}  // namespace
}  // namespace vocalbrook
