// The symbol table and the English phonemizer over word tables and a tiny neural model.

#include "StyleTTS2G2PFixture.h"
#include "TestFixtures.h"

#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include <gtest/gtest.h>

using namespace vocalbrook;
using namespace styletts2test;
namespace vbt = vocalbrook::testing;
namespace cleaner = StyleTTS2TextCleaner;
using Ids = std::vector<std::int32_t>;

TEST(StyleTTS2TextCleanerTest, SymbolsAreGraphemeClustersWithIdsByPosition)
{
    EXPECT_EQ(cleaner::vocabularySize(), 177);
    ASSERT_EQ(cleaner::symbols().size(), 177U);
    EXPECT_EQ(cleaner::dictionary().size(), 177U);  // no symbol twice
    const std::pair<const char*, std::int32_t> ids[] = {
        {"$", 0}, {";", 1}, {" ", 16}, {"\u201D", 15}, {"A", 17}, {"Z", 42}, {"a", 43}, {"z", 68}, {"ɑ", 69},
        {"ə", 83}, {"ɪ", 102}, {"ɹ", 123}, {"ʊ", 135}, {"ˈ", 156}, {"ˌ", 157}, {"ː", 158}, {"'\u0329", 174},
        {"'", 175}, {"ᵻ", 176}};
    for (const auto& [symbol, id] : ids) EXPECT_EQ(cleaner::dictionary().at(symbol), id) << symbol;

    const struct {
        const char* text;
        bool pad;
        Ids ids;
    } cases[] = {
        {"ab", true, {0, 43, 44}},
        {"ˈa", false, {156, 43}},
        {"'\u0329'ᵻ", false, {174, 175, 176}},
        {"a1é😀b", false, {43, 44}},  // digits, accented letters and emoji are not symbols
        {"ə\u0303", false, {}},  // a mark makes another cluster, which the table lacks
        {"", true, {0}},
    };
    for (const auto& entry : cases) EXPECT_EQ(cleaner::encode(entry.text, entry.pad), entry.ids) << entry.text;
}

namespace {

StyleTTS2Phonemizer::Table lowerTable()
{
    return {{"hello", {"h", "ə", "l", "ˈO"}},
            {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
            {"us", {"ʌ", "s"}},
            {"empty", {}},
            {"wellknown", {"w", "ɛ", "l", "n", "ˈO", "n"}},
            {"two", {"t", "ˈu"}}};
}

StyleTTS2Phonemizer::Table letterTable(bool withI = true)
{
    StyleTTS2Phonemizer::Table table{{"U", {"j", "ˈu"}}, {"S", {"ˈɛ", "s"}}, {"N", {"ˈɛ", "n"}}, {"A", {"ˈA"}}};
    if (withI) table["I"] = {"ˈI"};
    return table;
}

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    vbt::TemporaryFolder cache;
    vbt::ScopedLogCapture logs;
};

}  // namespace

TEST_F(StyleTTS2PhonemizerTest, WordsResolveByPunctuationInitialismsTablesLettersThenTheModel)
{
    writeG2PAssets(cache / "Models/kokoro");
    G2PModel g2p(g2pSettings(cache.path()));
    const StyleTTS2Phonemizer phonemizer(lowerTable(), letterTable(), &g2p);
    const std::pair<const char*, const char*> cases[] = {
        {"Hello, world.", "həlˈoʊ , wˈɜɹld ."},
        {"  \n ", ""},
        {"...", ". . ."},
        {"US", "jˈu ˈɛs"},  // letter names before the table
        {"us", "ʌs"},
        {"NASA", "ˈɛn ˈeɪ ˈɛs ˈeɪ"},
        {"NaSA", "həloʊ"},  // mixed case: the model
        {"NASANA", "həloʊ"},  // six capitals: the model
        {"empty", "həloʊ"},  // an empty entry counts as missing
        {"Well-Known", "wɛlnˈoʊn"},
        {"2 US", "tˈu jˈu ˈɛs"},  // numbers are words first
    };
    for (const auto& [text, phonemes] : cases) {
        const auto result = phonemizer.phonemize(text);
        ASSERT_TRUE(result) << text << ": " << result.error().userMessage();
        EXPECT_EQ(*result, phonemes) << text;
    }
    const auto ids = phonemizer.encode("us");
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (Ids{0, 138, 61}));
    EXPECT_TRUE(logs.sink().contains("StyleTTS2Phonemizer", "Phonemized 4 tokens — lexicon hits: 2, G2P fallback: 0"));
    EXPECT_EQ(StyleTTS2Phonemizer::splitWords("don't well-known ok!"),
              (std::vector<std::string>{"don't", "well-known", "ok", "!"}));
    EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("Well-Known"), "wellknown");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("hˈA WIOY"), "hˈeɪ aʊaɪoʊɔɪ");
}

TEST_F(StyleTTS2PhonemizerTest, AnUnspellableInitialismFallsBackToTheTableAndLogsNoLetters)
{
    writeG2PAssets(cache / "Models/kokoro");
    G2PModel g2p(g2pSettings(cache.path()));
    const StyleTTS2Phonemizer phonemizer({{"ai", {"ˈI"}}}, letterTable(false), &g2p);
    EXPECT_EQ(phonemizer.phonemize("AI"), "ˈaɪ");
    EXPECT_TRUE(logs.sink().contains("StyleTTS2Phonemizer",
                                     "Letter-name override word 1 (2 characters) unspellable (missing per-letter lexicon "
                                     "entries); falling back to the bundled pronunciation"));
}

TEST_F(StyleTTS2PhonemizerTest, WhenNoWordResolvesTheCallerGetsTheQuoteButTheLogDoesNot)
{
    // No model files: without "CI" the model fails; with it, the model answers nothing.
    for (const bool ci : {false, true}) {
        G2PModel g2p(g2pSettings(cache.path(), ci));
        const StyleTTS2Phonemizer phonemizer({}, {}, &g2p);
        const std::string text = "Zorblax quivered beside Margarethe's lighthouse humming";
        const auto result = phonemizer.phonemize(text);
        ASSERT_FALSE(result) << ci;
        EXPECT_EQ(result.error().userMessage(),
                  "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" + text.substr(0, 40) + "')");
        EXPECT_TRUE(logs.sink().contains("StyleTTS2Phonemizer",
                                         ci ? "G2P returned nil for word 1 (7 characters); passing graphemes"
                                            : "G2P failed for word 1 (7 characters): Failed to load G2P g2p_vocab.json: "
                                              "g2p_vocab.json not found at "
                                                  + (cache.path() / "Models/kokoro/g2p_vocab.json").string()
                                                  + "; passing graphemes"))
            << ci;
    }
    for (const auto& record : logs.sink().records()) {
        for (const char* word : {"Zorblax", "quivered", "Margarethe", "lighthouse"}) {
            EXPECT_EQ(record.message.find(word), std::string::npos) << record.message;
        }
    }
    // Empty tables: no summary line.
    EXPECT_TRUE(logs.sink().messages("StyleTTS2Phonemizer").size() > 0);
    for (const auto& message : logs.sink().messages("StyleTTS2Phonemizer")) {
        EXPECT_EQ(message.find("Phonemized"), std::string::npos);
    }
}

TEST_F(StyleTTS2PhonemizerTest, WithEmptyTablesEveryWordButPunctuationGoesToTheModel)
{
    writeG2PAssets(cache / "Models/kokoro", {4, 7, 2});
    G2PModel g2p(g2pSettings(cache.path()));
    const StyleTTS2Phonemizer phonemizer({}, {}, &g2p);
    EXPECT_EQ(phonemizer.phonemize("US? NASA!"), "hoʊ ? hoʊ !");
}
