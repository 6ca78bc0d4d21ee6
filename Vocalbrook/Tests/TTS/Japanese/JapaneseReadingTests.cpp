// Number reading and the romaniser's kana rules, on values worked out by hand.
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseCutlet.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseNumberReader.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

TEST(JapaneseNumberReader, ReadsNumeralsWithSoundChanges)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0", "ゼロ"}, {"000", "ゼロ"}, {"0000", "ゼロ"}, {"007", "なな"}, {"11", "じゅういち"}, {"20", "にじゅう"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"1000", "せん"},
        {"3000", "さんぜん"}, {"8000", "はっせん"}, {"10000", "いちまん"}, {"11000", "いちまんいっせん"},
        {"10001", "いちまんいち"}, {"100000000", "いちおく"}, {"100010000", "いちおくいちまん"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"1,000", "せん"}, {",,,", ""}, {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"0012345678", "ゼロゼロいちにさんよんごろくななはち"}, {"105", "ひゃくご"}, {"110", "ひゃくじゅう"},
    };
    for (const auto& [digits, reading] : cases) {
        SCOPED_TRACE(digits);
        EXPECT_EQ(JapaneseNumberReader::hiragana(digits), reading);
    }
}

TEST(JapaneseCutlet, ReadsKanaWithLookAheadAndLookBehind)
{
    const std::pair<const char*, const char*> cases[] = {
        {"こーひー", "koːçiː"},      {"きって", "kʲiʔte"},     {"しんぶん", "ɕimbɯɴ"},
        {"きんか", "kʲiŋka"},        {"こんにちは", "koɲɲiʨiha"}, {"いすゞ", "isɨzɨ"},
        {"きゃく", "kʲakɯ"},         {"ちぃ", "ʨi"},            {"かゝ", "kaka"},
        {"んだ", "nda"},             {"ん", "ɴ"},               {"んあ", "ɴa"},
        {"ゞ", ""},                  {"々", ""},                {"っ", "ʔ"},
        {"ゔぁ", "va"},              {"てぃ", "tʲi"},           {"ゃ", ""},
    };
    for (const auto& [hira, phonemes] : cases) {
        SCOPED_TRACE(hira);
        EXPECT_EQ(JapaneseCutlet::romajiWord({"漢", hira, 6}), phonemes);
    }
}

TEST(JapaneseCutlet, ConvertsByCategory)
{
    EXPECT_EQ(JapaneseCutlet::romajiWord({"OK", "", 2}), "OK");  // ASCII passes whatever its category
    EXPECT_EQ(JapaneseCutlet::romajiWord({"\r\n", "", 2}), "\r\n");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"漢字", "かんじ", 2}), "");  // an unknown kanji word gives nothing
    EXPECT_EQ(JapaneseCutlet::romajiWord({"「。」★", "", 3}), "“.”★");  // symbol by symbol, unknown kept
}

TEST(JapaneseCutlet, NormalizesWaveDashesSmallKatakanaAndDigitRuns)
{
    const std::pair<const char*, const char*> cases[] = {
        {"3〜5", " さんから ご"}, {"3個", " さん個"}, {"第2章", "第 に章"}, {"ㇰ", "ク"},
        {"ＡＢＣ１２", "ABC じゅうに"}, {"〜a", "〜a"}, {"ｶﾞ", "ガ"}, {"", ""},
    };
    for (const auto& [text, normalized] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JapaneseCutlet::normalize(text), normalized);
    }
}

TEST(JapaneseCutlet, FoldsHalfWidthForms)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ｶﾞｷﾞ", "ガギ"}, {"～5", "〜5"}, {"～a", "～a"}, {"～", "～"}, {"ｱ1ｲ", "ア1イ"}, {"ＡＢ", "ＡＢ"},
    };
    for (const auto& [text, folded] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(text), folded);
    }
}

TEST(JapaneseCutlet, RemovesSpacesAroundTheGlottalStopUnlessPunctuationHoldsThem)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a ʔb", "aʔb"}, {" ʔb", " ʔb"}, {". ʔb", ". ʔb"}, {"” ʔb", "” ʔb"},
        {"ʔ b", "ʔb"},   {"ʔ “b", "ʔ “b"}, {"ʔ ", "ʔ"},    {"a b", "a b"},
    };
    for (const auto& [text, tidy] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(text), tidy);
    }
}

TEST(JapaneseCutlet, SpacesQuotesAndMergesListedWords)
{
    using W = JapaneseCutlet::Word;
    const std::vector<W> words{{"私", "わたし", 6}, {"「", "「", 6}, {"東京", "とーきょー", 6},
                               {"」", "」", 6},     {"へ", "え", 6}};
    const auto tokens = JapaneseCutlet::romajiTokens(words, {});
    const std::vector<std::pair<std::string, bool>> expected{
        {"βataɕi", true}, {"“", false}, {"toːkʲoː", false}, {"”", true}, {"e", true}};
    EXPECT_EQ(tokens, expected);

    // The longest stretch of same-category words in the list becomes one word.
    const std::vector<W> split{{"東京", "とーきょー", 6}, {"タワー", "たわー", 6}, {"へ", "え", 6}};
    const auto merged = JapaneseCutlet::romajiTokens(split, {"東京タワー"});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].first, "toːkʲoːtaβaː");
}

TEST(JapaneseCutlet, KatakanaBecomesHiraganaAndDigitsAreDecimalScalars)
{
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("コーヒーヴヵヶ・ヷ"), "こーひーゔゕゖ・ヷ");
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("5"));
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("５"));
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("٣"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("五"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("55"));
}

}  // namespace
}  // namespace vocalbrook
