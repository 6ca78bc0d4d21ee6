#include <Vocalbrook/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h>
#include <Vocalbrook/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h>

#include <gtest/gtest.h>

#include <numeric>

namespace vocalbrook {
namespace {

using Processor = Supertonic3UnicodeProcessor;
namespace Chunker = Supertonic3TextChunker;

std::vector<std::int64_t> identityIndexer(std::size_t size)
{
    std::vector<std::int64_t> indexer(size);
    std::iota(indexer.begin(), indexer.end(), 0);
    return indexer;
}

std::string hangul(int syllables)
{
    std::string text;
    for (int i = 0; i < syllables; ++i) text += "\xEA\xB0\x81";  // 각: three scalars once decomposed
    return text;
}

TEST(Supertonic3UnicodeProcessor, PreprocessRewritesTagsAndEndsSentences)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Hello", "<en>Hello.</en>"},
        {"Hi!", "<en>Hi!</en>"},
        {"say \u201Cyes\u201D", "<en>say \"yes\"</en>"},
        {"Tom & Jerry @ home", "<en>Tom & Jerry at home.</en>"},
        {"e.g., this", "<en>for example, this.</en>"},
        {"i.e., that", "<en>that is, that.</en>"},
        {"e.g. this", "<en>e.g. this.</en>"},
        {"Hello \U0001F600 world", "<en>Hello world.</en>"},
        {"it\u00B4s", "<en>it \u0301s.</en>"},
        {"a\u2011b", "<en>a\u2010b.</en>"},
        {"wait\u2026", "<en>wait...</en>"},
        {"list [x]", "<en>list x.</en>"},
        {"a  , b", "<en>a , b.</en>"},
        {"a\u2014b \u2013 c", "<en>a-b - c.</en>"},
        {"x__y/z#w|v", "<en>x y z w v.</en>"},
        {"He said \"\"\"no\"\"", "<en>He said \"no\"</en>"},
        {"don ' t", "<en>don' t.</en>"},
        {"caf\u00E9 \u2665\u00A9\\ ok", "<en>cafe\u0301 ok.</en>"},
        {"  tabs\tand\nlines  ", "<en>tabs and lines.</en>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Processor::preprocess(c.text, "en"), c.expected);
    }
    EXPECT_EQ(Processor::preprocess("x", "ko"), "<ko>x.</ko>");
}

TEST(Supertonic3UnicodeProcessor, EncodesScalarsIntoFixedRowsAndMasks)
{
    const Processor processor(identityIndexer(4096));
    const auto hello = processor.encode({"Hello"}, {"en"});
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->ids.size(), 1u);
    ASSERT_EQ(hello->ids[0].size(), 128u);
    const std::u32string tagged = U"<en>Hello.</en>";
    ASSERT_EQ(tagged.size(), 15u);
    for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(hello->ids[0][i], i < 15 ? static_cast<std::int64_t>(tagged[i]) : 0) << i;
    ASSERT_EQ(hello->mask.size(), 1u);
    ASSERT_EQ(hello->mask[0].size(), 1u);
    const auto& row = hello->mask[0][0];
    EXPECT_EQ(std::count(row.begin(), row.end(), 1.0f), 15);
    EXPECT_EQ(std::count(row.begin(), row.end(), 0.0f), 113);
    EXPECT_EQ(row[14], 1.0f);
    EXPECT_EQ(row[15], 0.0f);

    // "café" decomposes: c, a, f, e, U+0301.
    const auto cafe = processor.encode({"caf\u00E9"}, {"fr"});
    ASSERT_TRUE(cafe);
    EXPECT_EQ(std::count(cafe->mask[0][0].begin(), cafe->mask[0][0].end(), 1.0f), 4 + 5 + 1 + 5);
    EXPECT_EQ(cafe->ids[0][7], 'e');
    EXPECT_EQ(cafe->ids[0][8], 0x301);
}

TEST(Supertonic3UnicodeProcessor, ScalarsBeyondTheIndexerAndPastTheRowAreHandled)
{
    const Processor small(identityIndexer(100));
    const auto encoded = small.encode({"abc"}, {"en"});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->ids[0][0], '<');
    EXPECT_EQ(encoded->ids[0][4], 'a') << "97 lies within 100 entries";
    EXPECT_EQ(encoded->ids[0][1], -1) << "'e' (101) lies beyond 100 entries";

    // 57 Korean syllables decompose to 171 scalars: the row is full and the closing tag is lost.
    const Processor processor(identityIndexer(0x3000));
    const auto korean = processor.encode({hangul(57)}, {"ko"});
    ASSERT_TRUE(korean);
    EXPECT_EQ(std::count(korean->mask[0][0].begin(), korean->mask[0][0].end(), 1.0f), 128);
    EXPECT_EQ(korean->ids[0][127], 0x1100) << "the 124th jamo, not the closing tag";
}

TEST(Supertonic3UnicodeProcessor, RefusesUnknownLanguagesAndEmptyText)
{
    const Processor processor(identityIndexer(4096));
    const struct {
        std::vector<std::string> texts;
        std::vector<std::string> languages;
        Supertonic3Error expected;
    } cases[] = {
        {{"Hello"}, {"EN"}, Supertonic3Error::unsupportedLanguage("EN")},
        {{"Hello"}, {"zh"}, Supertonic3Error::unsupportedLanguage("zh")},
        {{"Fine", "Hello"}, {"en", "xx"}, Supertonic3Error::unsupportedLanguage("xx")},
        {{""}, {"en"}, Supertonic3Error::emptyText()},
        {{" \n\t "}, {"en"}, Supertonic3Error::emptyText()},
        {{"\U0001F600 \u2665"}, {"en"}, Supertonic3Error::emptyText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.back());
        const auto encoded = processor.encode(c.texts, c.languages);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error(), c.expected);
    }
    EXPECT_EQ(Supertonic3Error::unsupportedLanguage("zh").userMessage(),
              "Supertonic3 unsupported language 'zh'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
              "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    const auto none = processor.encode({}, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->ids.empty());
    EXPECT_TRUE(none->mask.empty());
}

TEST(Supertonic3UnicodeProcessor, MaskCapsEachLengthAtTheWidth)
{
    const auto rows = Processor::mask({0, 3, 9}, 4);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(rows[1][0], (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ(rows[2][0], (std::vector<float>{1, 1, 1, 1}));
}

TEST(Supertonic3TextChunker, CutsAtParagraphsSentencesCommasAndWords)
{
    const std::string longWord(15, 'w');
    const std::string japanese = [] {
        std::string text;
        for (int i = 0; i < 50; ++i) text += "\xE3\x81\x82\xE3\x80\x82";  // あ。 ×50: 100 characters
        return text;
    }();
    const struct {
        const char* label;
        std::string text;
        int maxLen;
        std::vector<std::string> expected;
    } cases[] = {
        {"blank", " \n \t", 10, {}},
        {"empty", "", 10, {}},
        {"one sentence", "Hello.", 6, {"Hello."}},
        {"blank line", "A.\n\nB.", 70, {"A.", "B."}},
        {"blank line with spaces", "A.\n  \t\nB.", 70, {"A.", "B."}},
        {"single line feed", "A.\nB.", 70, {"A.\nB."}},
        {"abbreviation", "He met Dr. Smith. Then he left.", 20, {"He met Dr. Smith.", "Then he left."}},
        {"commas", "aaaa, bbbb, cccc", 10, {"aaaa, bbbb", "cccc"}},
        {"words", "aaaa bbbbb c", 10, {"aaaa bbbbb", "c"}},
        {"one long word", longWord, 10, {longWord}},
        {"japanese", japanese, 57, {japanese}},
        {"exactly the limit", "abcde fghij", 11, {"abcde fghij"}},
        {"short paragraphs stay apart", "A.\n\nB.\n\nC.", 70, {"A.", "B.", "C."}},
        {"sentences pack", "One. Two. Three.", 9, {"One. Two.", "Three."}},
        {"e.g. is no end", "Take e.g. this one. And go.", 20, {"Take e.g. this one.", "And go."}},
        {"no space after the mark", "end.Next word here", 10, {"end.Next", "word here"}},
        {"comma spacing", "aa,bb ,   cc,dd eeeeeeee", 12, {"aa, bb, cc", "dd eeeeeeee"}},
        {"graphemes", "e\u0301e\u0301e\u0301 e\u0301e\u0301", 6, {"e\u0301e\u0301e\u0301 e\u0301e\u0301"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Chunker::chunk(c.text, c.maxLen), c.expected);
    }
}

TEST(Supertonic3TextChunker, AbbreviationsAreSuffixTests)
{
    // An abbreviation keeps its sentence going, so the sentence is too long and is cut at words;
    // a real sentence end lets the short sentences pack instead.
    const struct {
        const char* text;
        int maxLen;
        std::vector<std::string> expected;
    } cases[] = {
        {"St. Abcdef gh. Ij.", 10, {"St. Abcdef", "gh.", "Ij."}},
        {"Xy. Abcdef gh. Ij.", 10, {"Xy.", "Abcdef gh.", "Ij."}},
        {"BSt. Abcdef gh. Ij.", 11, {"BSt. Abcdef", "gh.", "Ij."}},
        {"Dr . Abcdef gh. Ij.", 11, {"Dr . Abcdef", "gh.", "Ij."}},
        {"Ph.D. Abcdef gh. Ij.", 12, {"Ph.D. Abcdef", "gh.", "Ij."}},
        {"dr. Abcdef gh. Ij.", 10, {"dr.", "Abcdef gh.", "Ij."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Chunker::chunk(c.text, c.maxLen), c.expected);
    }
}

TEST(Supertonic3TextChunker, ChunksTooLongForTheEncoderAreCutAgain)
{
    const auto fits = [](std::string_view piece) { return Processor::preprocessScalars(piece, "ko").size() <= 128; };
    // 57 syllables with spaces: within the chunk limit, 171 scalars once decomposed.
    std::string words;
    for (int i = 0; i < 19; ++i) words += (i ? " " : "") + hangul(3);
    const auto chunks = Chunker::chunk(words, 57);
    ASSERT_EQ(chunks.size(), 2u) << "75 characters with spaces";
    std::string rejoined;
    for (const std::string& chunk : chunks) {
        for (const std::string& piece : Chunker::splitToFit(chunk, fits)) {
            EXPECT_TRUE(fits(piece)) << piece;
            rejoined += (rejoined.empty() ? "" : " ") + piece;
        }
    }
    EXPECT_EQ(rejoined, words) << "nothing is lost, words keep their order";

    // One long word of 57 syllables: cut between characters.
    const std::string word = hangul(57);
    const auto pieces = Chunker::splitToFit(word, fits);
    ASSERT_GE(pieces.size(), 2u);
    std::string glued;
    for (const std::string& piece : pieces) {
        EXPECT_TRUE(fits(piece));
        glued += piece;
    }
    EXPECT_EQ(glued, word);
    EXPECT_EQ(Chunker::splitToFit("short", fits), std::vector<std::string>{"short"});
}

}  // namespace
}  // namespace vocalbrook
