// The Mandarin asset readers: pinyin dictionary, jieba tables, custom lexicon, BERT vocabulary
// and the polyphone catalogue; each with its exact error and nothing half-built.
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinJiebaHmm.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinPinyinDict.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinPolyphone.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>

namespace vocalbrook {
namespace {

std::string u32(std::uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    return out;
}

std::string f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }

std::string reading(std::string_view text) { return std::string(1, static_cast<char>(text.size())) + std::string(text); }

std::string single(std::uint32_t codePoint, std::initializer_list<std::string_view> readings)
{
    std::string out = u32(codePoint) + std::string(1, static_cast<char>(readings.size()));
    for (const auto r : readings) out += reading(r);
    return out;
}

std::string phrase(std::string_view key, std::initializer_list<std::string_view> readings)
{
    std::string out{static_cast<char>(key.size() & 0xFF), static_cast<char>(key.size() >> 8)};
    out += key;
    out += static_cast<char>(readings.size());
    for (const auto r : readings) out += reading(r);
    return out;
}

TEST(MandarinPinyinDict, ParsesRecordsKeepingTheLastOfEachKey)
{
    const auto singles = MandarinPinyinDict::parseSingles(single(0x4F60, {"nǐ"}) + single(0x884C, {"xíng", "háng"}) +
                                                          single(0x4F60, {"nǐ2"}) + single(0x7A7A, {}) + single(0x41, {""}));
    ASSERT_TRUE(singles);
    EXPECT_EQ(singles->at(0x4F60), (std::vector<std::string>{"nǐ2"}));
    EXPECT_EQ(singles->at(0x884C), (std::vector<std::string>{"xíng", "háng"}));
    EXPECT_TRUE(singles->at(0x7A7A).empty());
    EXPECT_EQ(singles->at(0x41), (std::vector<std::string>{""}));
    EXPECT_TRUE(MandarinPinyinDict::parseSingles("")->empty());

    const auto phrases = MandarinPinyinDict::parsePhrases(phrase("你好", {"nǐ", "hǎo"}) + phrase("中华人民", {"zhōng", "huá", "rén", "mín"}));
    ASSERT_TRUE(phrases);
    const MandarinPinyinDict dict(*phrases, *singles);
    EXPECT_EQ(dict.maxPhraseCharCount, 4);  // characters, not the 12 bytes
    EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount, 1);
}

TEST(MandarinPinyinDict, NamesWhereTheDataRanShort)
{
    const std::string good = single(0x4F60, {"nǐ"});
    const std::pair<std::string, std::string> singles[] = {
        {good.substr(0, 4), "singles"},
        {u32(0x4F60) + "\x01\x05" + "ab", "singles pinyin payload"},
        {u32(0x4F60) + "\x02" + reading("a"), "singles pinyin"},
        {u32(0x4F60) + "\x01\x01\xff", "singles pinyin utf8"},
        {good + good.substr(0, 3), "singles"},
    };
    for (const auto& [bytes, place] : singles) {
        SCOPED_TRACE(place);
        const auto parsed = MandarinPinyinDict::parseSingles(bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().userMessage(), "Mandarin G2P dict " + place + " is truncated");
    }
    const std::pair<std::string, std::string> phrases[] = {
        {std::string("\0\0", 2), "phrases"},
        {std::string("\x05\0ab", 4), "phrases payload"},
        {std::string("\x02\0", 2) + "ab", "phrases payload"},  // no room for the count byte
        {std::string("\x01\0\xff\x01", 4), "phrases utf8"},
        {std::string("\x01\0a\x01", 4), "phrases pinyin"},
        {std::string("\x01\0a\x01\x09", 5), "phrases pinyin payload"},
        {std::string("\x01\0a\x01\x01\xc3", 6), "phrases pinyin utf8"},
    };
    for (const auto& [bytes, place] : phrases) {
        SCOPED_TRACE(place);
        const auto parsed = MandarinPinyinDict::parsePhrases(bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().userMessage(), "Mandarin G2P dict " + place + " is truncated");
    }
}

std::string startBlob() { return f32(-1) + f32(-2) + f32(-3) + f32(-4); }
std::string transBlob()
{
    std::string out;
    for (int i = 0; i < 16; ++i) out += f32(-static_cast<float>(i));
    return out;
}

TEST(MandarinJiebaHmmTables, ParsesAndEncodesTheThreeFiles)
{
    const std::string emit = u32(0x4E2D) + f32(-1) + f32(-2) + f32(-3) + f32(-4) + u32(0x4E00) + f32(-5) + f32(-6) +
                             f32(-7) + f32(-8) + u32(0x4E2D) + f32(-9) + f32(-10) + f32(-11) + f32(-12);
    const auto tables = MandarinJiebaHmmTables::parse(startBlob(), transBlob(), emit);
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->trans[2][1], -9.0);  // row from, column to
    EXPECT_EQ(tables->emit.at("中"), (std::array<double, 4>{-9, -10, -11, -12}));  // the later record wins
    const auto blobs = tables->encoded();
    EXPECT_EQ(blobs.start, startBlob());
    EXPECT_EQ(blobs.trans, transBlob());
    EXPECT_EQ(blobs.emit, u32(0x4E00) + f32(-5) + f32(-6) + f32(-7) + f32(-8) + u32(0x4E2D) + f32(-9) + f32(-10) +
                              f32(-11) + f32(-12));
    EXPECT_TRUE(MandarinJiebaHmmTables::parse(startBlob(), transBlob(), "")->emit.empty());
}

TEST(MandarinJiebaHmmTables, RejectsMalformedFilesInOrder)
{
    const std::string record = u32(0x4E2D) + std::string(16, '\0');
    struct Case {
        std::string start, trans, emit, message;
    };
    const Case cases[] = {
        {startBlob().substr(0, 12), transBlob(), record, "Jieba HMM table start has size 12 bytes, expected 16"},
        {startBlob(), transBlob() + "x", record, "Jieba HMM table trans has size 65 bytes, expected 64"},
        {startBlob(), transBlob(), record + "x", "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {startBlob(), transBlob(), u32(0xD800) + std::string(16, '\0'), "Jieba HMM table emit codepoint U+D800 is truncated"},
        {startBlob(), transBlob(), u32(0x110000) + std::string(16, '\0'), "Jieba HMM table emit codepoint U+110000 is truncated"},
        // The start file is checked first.
        {startBlob().substr(0, 15), transBlob(), "bad", "Jieba HMM table start has size 15 bytes, expected 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto parsed = MandarinJiebaHmmTables::parse(c.start, c.trans, c.emit);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().userMessage(), c.message);
    }
}

TEST(MandarinJiebaHmm, DecodesTheMostProbableTags)
{
    MandarinJiebaHmmTables tables;
    tables.start = {-1, -1e30, -1e30, -2};
    // Words of two characters are likely: begin → end, end → begin.
    tables.trans = {{{-1e30, -5, -0.1, -1e30}, {-1e30, -1, -1, -1e30}, {-0.5, -1e30, -1e30, -2}, {-1, -1e30, -1e30, -1}}};
    const MandarinJiebaHmm hmm{tables};
    EXPECT_TRUE(hmm.segment("").empty());
    EXPECT_EQ(hmm.segment("龘"), std::vector<std::string>{"龘"});  // no emission row needed
    // Unknown characters: start and transitions alone decide.
    EXPECT_EQ(hmm.segment("甲乙丙丁"), (std::vector<std::string>{"甲乙", "丙丁"}));

    MandarinJiebaHmmTables singles = tables;
    for (const char* c : {"一", "二", "三"}) singles.emit[c] = {-50, -50, -50, -0.1};
    EXPECT_EQ(MandarinJiebaHmm{singles}.segment("一二三"), (std::vector<std::string>{"一", "二", "三"}));

    // Equal final scores of end and single: the last character ends a word.
    MandarinJiebaHmmTables tie;
    tie.start = {0, 0, 0, 0};
    tie.trans = {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    EXPECT_EQ(MandarinJiebaHmm{tie}.segment("甲乙"), (std::vector<std::string>{"甲乙"}));
}

TEST(MandarinCustomLexicon, ParsesEntriesAndFindsTheLongestWord)
{
    const auto lexicon = MandarinCustomLexicon::parse("# comment\n\n  重庆  chong2 qing4\n银行 yin2 HANG2\n"
                                                      "注音 @ㄓㄨ4 @ㄧㄣ1\n中华人民 zhong1 hua2 ren2 min2\n");
    ASSERT_TRUE(lexicon) << lexicon.error().userMessage();
    EXPECT_EQ(lexicon->count(), 4u);
    EXPECT_EQ(lexicon->maxKeyCharCount(), 4);
    EXPECT_EQ(lexicon->entries().at("银行")[1], MandarinCustomLexicon::Token::syllable({"hang", 2}));
    EXPECT_EQ(lexicon->entries().at("注音")[0], MandarinCustomLexicon::Token::bopomofo("ㄓㄨ4"));

    const auto two = MandarinCustomLexicon::parse("中华 zhong1 hua2\n中华人民 zhong1 hua2 ren2 min2");
    ASSERT_TRUE(two);
    const std::vector<std::string> full{"中", "华", "人", "民"};
    EXPECT_EQ(two->longestMatch(full, 0)->first, 4u);
    EXPECT_EQ(two->longestMatch({"中", "华", "人"}, 0)->first, 2u);
    EXPECT_FALSE(two->longestMatch(full, 1));
    EXPECT_FALSE(two->longestMatch(full, 4));
    EXPECT_FALSE(MandarinCustomLexicon::parse("# only\n\n")->longestMatch(full, 0));

    const auto merged = two->merged(*MandarinCustomLexicon::parse("中华 zhong4 hua4\n人 ren2"));
    EXPECT_EQ(merged.entries().at("中华")[0], MandarinCustomLexicon::Token::syllable({"zhong", 4}));
    EXPECT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.maxKeyCharCount(), 4);
}

TEST(MandarinCustomLexicon, WindowsAndOldMacLineEndsKeepLineNumbers)
{
    const auto lf = MandarinCustomLexicon::parse("a1 a1\nb1 bo2\n");
    ASSERT_TRUE(lf);
    EXPECT_EQ(MandarinCustomLexicon::parse("a1 a1\r\nb1 bo2\r\n"), lf);
    EXPECT_EQ(MandarinCustomLexicon::parse("a1 a1\rb1 bo2\r"), lf);
    const auto error = MandarinCustomLexicon::parse("# x\r\n\r\nword\r\n");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().message, "MandarinCustomLexicon: line 3 has no tokens: 'word'");
}

TEST(MandarinCustomLexicon, RejectsBadLinesWithTheirMessage)
{
    const std::pair<std::string, std::string> cases[] = {
        {"# c\n\n中\n", "MandarinCustomLexicon: line 3 has no tokens: '中'"},
        {"a zi4\nb zi4\nc zi4\nd zi4\ne zi4\nf zi4\nc zi3\n", "MandarinCustomLexicon: duplicate word 'c' on line 7"},
        {"中 #", "MandarinCustomLexicon: '中' has invalid pinyin token '#' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 zi", "MandarinCustomLexicon: '中' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 zi6", "MandarinCustomLexicon: '中' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 zi0", "MandarinCustomLexicon: '中' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 @", "MandarinCustomLexicon: '中' has a bare '@' token"},
        {"中 @ㄓa", "MandarinCustomLexicon: '中' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"中 ng2", "MandarinCustomLexicon: '中' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        const auto parsed = MandarinCustomLexicon::parse(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), DozuraZedError::inputProcessingFailed(message));
    }
    const std::pair<std::map<std::string, std::vector<std::string>>, std::string> maps[] = {
        {{{"", {"zi4"}}}, "MandarinCustomLexicon: empty word"},
        {{{"中", {}}}, "MandarinCustomLexicon: '中' has no tokens"},
        {{{"中", {""}}}, "MandarinCustomLexicon: '中' has an empty token"},
    };
    for (const auto& [entries, message] : maps) {
        SCOPED_TRACE(message);
        EXPECT_EQ(MandarinCustomLexicon::fromTokenTexts(entries).error(), DozuraZedError::inputProcessingFailed(message));
    }
    testing::TemporaryFolder folder;
    {
        std::ofstream(folder / "bad.txt", std::ios::binary) << "\xff\xfe zi4\n";
    }
    const auto loaded = MandarinCustomLexicon::load(folder / "bad.txt");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(std::get<DozuraZedError>(loaded.error()).message,
              "MandarinCustomLexicon: file is not valid UTF-8 at " + (folder / "bad.txt").string());
    EXPECT_TRUE(std::holds_alternative<cjk::FileReadError>(MandarinCustomLexicon::load(folder / "none.txt").error()));
}

std::filesystem::path writeText(const testing::TemporaryFolder& folder, const char* name, std::string_view text)
{
    std::ofstream(folder / name, std::ios::binary) << text;
    return folder / name;
}

TEST(MandarinBertTokenizer, ReadsTheVocabularyByLineNumber)
{
    testing::TemporaryFolder folder;
    const auto lf = MandarinBertTokenizer::load(writeText(folder, "lf.txt", "[PAD]\n[UNK]\n\n[CLS]\n[SEP]\n中\nA\n中\n"));
    ASSERT_TRUE(lf);
    EXPECT_EQ(lf->vocab.at(""), 2);  // an empty line is a token and keeps the numbers after it
    EXPECT_EQ(lf->clsId, 3);
    EXPECT_EQ(lf->vocab.at("中"), 7);  // the last line of a repeated token
    EXPECT_EQ(lf->vocab.size(), 7u);  // no token after the final line feed
    const auto crlf = MandarinBertTokenizer::load(writeText(folder, "crlf.txt", "[PAD]\r\n[UNK]\r\n\r\n[CLS]\r\n[SEP]\r\n中\r\nA\r\n中\r\n"));
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf->vocab, lf->vocab);

    const std::pair<const char*, std::string> failures[] = {
        {"[CLS]\n[SEP]\n[UNK]\n", "BERT vocab is missing required special token '[PAD]'"},
        {"a\nb\n", "BERT vocab is missing required special token '[CLS]'"},
        {"\n", "BERT vocab is missing required special token '[CLS]'"},
    };
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(message);
        const auto loaded = MandarinBertTokenizer::load(writeText(folder, "v.txt", text));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(std::get<MandarinBertTokenizer::LoadError>(loaded.error()).userMessage(), message);
    }
    const auto empty = MandarinBertTokenizer::load(writeText(folder, "empty.txt", ""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(std::get<MandarinBertTokenizer::LoadError>(empty.error()).userMessage(),
              "BERT vocab at " + (folder / "empty.txt").string() + " is empty");
}

TEST(MandarinBertTokenizer, EncodesOneTokenPerCharacter)
{
    const auto tokenizer = MandarinBertTokenizer::make({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"中", 4}, {"A", 5}, {" ", 6}});
    ASSERT_TRUE(tokenizer);
    const auto none = tokenizer->encode({}, 512);
    EXPECT_EQ(none.inputIds.size(), 512u);
    EXPECT_EQ(std::vector<std::int32_t>(none.inputIds.begin(), none.inputIds.begin() + 3), (std::vector<std::int32_t>{2, 3, 0}));
    EXPECT_EQ(std::count(none.attentionMask.begin(), none.attentionMask.end(), 1), 2);
    EXPECT_TRUE(none.tokenPositionForChar.empty());
    EXPECT_EQ(none.tokenTypeIds, std::vector<std::int32_t>(512, 0));

    const auto some = tokenizer->encode({"中", " ", "a", "A"}, 8);
    EXPECT_EQ(some.inputIds, (std::vector<std::int32_t>{2, 4, 6, 1, 5, 3, 0, 0}));  // no case folding
    EXPECT_EQ(some.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(some.tokenPositionForChar, (std::vector<std::int64_t>{1, 2, 3, 4}));

    const auto long600 = tokenizer->encode(std::vector<std::string>(600, "中"), 512);
    EXPECT_EQ(long600.inputIds.size(), 512u);
    EXPECT_EQ(long600.inputIds.back(), 3);  // the separator, no padding
    EXPECT_EQ(long600.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(long600.tokenPositionForChar.back(), 510);
}

TEST(MandarinPolyphoneCatalog, ParsesCharactersAndSortedLabels)
{
    const std::string text = "行 ㄒㄧㄥˊ\n行\tㄏㄤˊ\n# comment\n\n长 ㄔㄤˊ\n长 ㄓㄤˇ\n行 ㄒㄧㄥˊ\n";
    const auto catalog = MandarinPolyphoneCatalog::parse(text);
    ASSERT_TRUE(catalog);
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto windows = MandarinPolyphoneCatalog::parse(crlf);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->labels, catalog->labels);
    EXPECT_EQ(catalog->chars, (std::vector<std::string>{"行", "长"}));
    EXPECT_EQ(catalog->labels, (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ"}));
    EXPECT_EQ(*catalog->candidates("行"), (std::vector<std::int64_t>{1, 0}));  // line order, each once
    EXPECT_EQ(catalog->charIndex.at("长"), 1);
    EXPECT_EQ(catalog->bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog->bopomofo(4), std::nullopt);
    EXPECT_EQ(catalog->bopomofoDigitForm(2), "ㄓㄤ3");
    EXPECT_EQ(MandarinPolyphoneCatalog::parse("长\t\tㄔㄤˊ\n")->labels, std::vector<std::string>{"ㄔㄤˊ"});

    const std::pair<const char*, const char*> labels[] = {
        {"ㄇㄚ", "ㄇㄚ1"}, {"ㄇㄚˊ", "ㄇㄚ2"}, {"ㄇㄚˇ", "ㄇㄚ3"}, {"ㄇㄚˋ", "ㄇㄚ4"}, {"ㄇㄚ˙", "ㄇㄚ5"}, {"", ""},
    };
    for (const auto& [label, digits] : labels) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(label), digits);

    EXPECT_EQ(MandarinPolyphoneCatalog::parse("行\n").error().userMessage(),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(MandarinPolyphoneCatalog::parse("行长 ㄏㄤˊ\n").error().userMessage(),
              "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '行长'");
}

}  // namespace
}  // namespace vocalbrook
