#include "Vocalbrook/TTS/Chatterbox/Tokenizer/ChatterboxNanoTokenizer.h"
#include "Vocalbrook/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vocalbrook {
namespace {

namespace vbt = vocalbrook::testing;
using Ids = std::vector<std::int64_t>;

std::filesystem::path writeFile(const vbt::TemporaryFolder& folder, const std::string& name, const std::string& text)
{
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(ChatterboxPuncNorm, BothCleanUpsFollowTheirOwnTables)
{
    const struct {
        std::string input;
        std::string multilingual;
        std::string nano;
    } cases[] = {
        {"", "You need to add some text for me to talk.", "You need to add some text for me to talk."},
        {"   ", ".", ""},
        {"hello   world", "Hello world.", "Hello world."},
        {"Done!", "Done!", "Done!"},
        {"Wait...", "Wait,", "Wait..."},
        {"Wait\u2026", "Wait,", "Wait,"},
        {" hello", "hello.", "hello."},
        {"\u00e9t\u00e9\tici", "\u00c9t\u00e9 ici.", "\u00c9t\u00e9 ici."},
        {"He said: \u201Cyes\u201D", "He said, \"yes\".", "He said, \"yes\"."},
        {"It\u2019s \u2018ok\u2019 \u2014 fine", "It's 'ok' - fine.", "It's 'ok' - fine."},
        {"a - b; c", "A, b,  c.", "A - b; c."},
        {"Wait\u2026 now", "Wait,  now.", "Wait,  now."},  // the replacements run after the spaces are collapsed
        {"a , b", "A, b.", "A, b."},
        {"\u4f60\u597d\uFF1F", "\u4f60\u597d\uFF1F", "\u4f60\u597d\uFF1F."},
        {"\u4f60\u597d\u3002", "\u4f60\u597d\u3002", "\u4f60\u597d\u3002."},
        {"ok-", "Ok-", "Ok-"},
        {"so,", "So,", "So,"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatterboxTokenizer::puncNorm(c.input), c.multilingual) << c.input;
        EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(c.input), c.nano) << c.input;
    }
}

class ChatterboxTokenizerTest : public ::testing::Test {
protected:
    std::shared_ptr<const ChatterboxTokenizer> load(const std::string& json)
    {
        auto loaded = ChatterboxTokenizer::load(writeFile(m_folder, "tokenizer.json", json));
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : nullptr;
    }

    vbt::TemporaryFolder m_folder;
};

TEST_F(ChatterboxTokenizerTest, RefusesMalformedFiles)
{
    const struct {
        std::string json;
        std::string text;
    } cases[] = {
        {"[]", "tokenizer json missing model.vocab"},
        {R"({"vocab":{}})", "tokenizer json missing model.vocab"},
        {R"({"model":{"vocab":[]}})", "tokenizer json missing model.vocab"},
        {R"({"model":{"vocab":{"a":1.5}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
        {R"({"model":{"vocab":{"a":"1"}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
        {R"({"model":{"vocab":{"a":1}},"added_tokens":[{"content":"[x]","id":2},{}]})",
            "tokenizer json: malformed added_tokens entry"},
        {R"({"model":{"vocab":{"a":1}},"added_tokens":[{"content":"[x]","id":"2"}]})",
            "tokenizer json: malformed added_tokens entry"},
    };
    for (const auto& c : cases) {
        const auto loaded = ChatterboxTokenizer::load(writeFile(m_folder, "tokenizer.json", c.json));
        ASSERT_FALSE(loaded) << c.json;
        EXPECT_EQ(loaded.error(), ChatterboxError::malformedAsset(c.text)) << c.json;
    }
    const auto syntax = ChatterboxTokenizer::load(writeFile(m_folder, "tokenizer.json", "{\"model\":"));
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind, ChatterboxError::Kind::underlying);
    EXPECT_FALSE(ChatterboxTokenizer::load(m_folder / "absent.json"));
    // Added tokens that are not a list of objects are no added tokens at all.
    const auto tolerant = load(R"({"model":{"vocab":{"a":1}},"added_tokens":[3]})");
    ASSERT_TRUE(tolerant);
    EXPECT_TRUE(tolerant->addedTokens().empty());
}

TEST_F(ChatterboxTokenizerTest, EncodesBehindTheLanguageTagWithMarkedSpaces)
{
    const auto tokenizer = load(R"({"model":{"vocab":{"[UNK]":0,"[en]":5,"[SPACE]":6,"hi":7,"t":8,"h":9,"e":10,"r":11,
        "i":12,",":13,"\u0301":14,"f":15,"fi":16},
        "merges":["h i",["f","i"],42]},
        "added_tokens":[{"content":"[en]","id":5},{"content":"[SPACE]","id":6},{"content":"[SPACE],","id":20},
            {"content":"hi","id":99}]})");
    ASSERT_TRUE(tokenizer);
    const struct {
        std::string text;
        std::string language;
        Ids ids;
    } cases[] = {
        {"Hi there", "EN", {5, 7, 6, 8, 9, 10, 11, 10}},
        // The longer added token wins; one not opening with "[" is plain text.
        {"hi ,", "en", {5, 7, 20}},
        // NFKD splits the accent off as its own symbol and unfolds the ligature; symbols outside the
        // vocabulary become [UNK].
        {"\u00c9\uFB01", "en", {5, 10, 14, 16}},
        {"x", "en", {5, 0}},
        // Whitespace other than a space falls out in the pre-split; punctuation is its own piece.
        {"hi\thi,hi", "en", {5, 7, 7, 13, 7}},
        {"", "en", {5}},
        {"", "de", {0, 0, 10, 0}},  // "[de]" is no added token: "[", "de", "]" as text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer->encode(c.text, c.language), c.ids) << c.text;
    }
}

TEST_F(ChatterboxTokenizerTest, MergesByRankLeftmostFirstOneOccurrencePerPass)
{
    // "a b" appears twice: the later position counts. Ranks: "b c" 1, "a b" 2, "ab ab" 3.
    const auto tokenizer = load(R"({"model":{"vocab":{"a":1,"b":2,"c":3,"ab":4,"bc":5,"abab":6},
        "merges":["a b","b c","a b","ab ab"]}})");
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ(tokenizer->bpe("abc"), (Ids{1, 5}));
    EXPECT_EQ(tokenizer->bpe("ababab"), (Ids{6, 4}));
    EXPECT_EQ(tokenizer->bpe("abab"), (Ids{6}));
    EXPECT_EQ(tokenizer->bpe("zab"), (Ids{1, 4}));  // no [UNK]: unknown symbols take id 1
}

TEST_F(ChatterboxTokenizerTest, ValidateNamesTheFirstIdOutsideTheTable)
{
    const auto tokenizer = load(R"({"model":{"vocab":{"a":0,"b":3}},"added_tokens":[{"content":"[x]","id":4}]})");
    ASSERT_TRUE(tokenizer);
    const struct {
        std::int64_t rows;
        std::string text;
    } cases[] = {
        {3, "tokenizer vocab id 3 for 'b' outside 0..<3"},
        {4, "tokenizer added-token id 4 for '[x]' outside 0..<4"},
    };
    for (const auto& c : cases) {
        const auto result = tokenizer->validate(c.rows);
        ASSERT_FALSE(result) << c.rows;
        EXPECT_EQ(result.error(), ChatterboxError::malformedAsset(c.text));
    }
    EXPECT_TRUE(tokenizer->validate(5));

    const auto withoutUnk = load(R"({"model":{"vocab":{"a":0}}})");
    ASSERT_TRUE(withoutUnk);
    EXPECT_EQ(withoutUnk->validate(1).error(), ChatterboxError::malformedAsset("tokenizer [UNK] id 1 out of range"));
    EXPECT_TRUE(withoutUnk->validate(2));
    const auto negative = load(R"({"model":{"vocab":{"[UNK]":-1}}})");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->validate(9).error(), ChatterboxError::malformedAsset("tokenizer vocab id -1 for '[UNK]' outside 0..<9"));
}

class ChatterboxNanoTokenizerTest : public ::testing::Test {
protected:
    std::expected<std::shared_ptr<const ChatterboxNanoTokenizer>, ChatterboxError> load(
        const std::string& vocab, const std::string& merges, const std::string& added = "{}")
    {
        return ChatterboxNanoTokenizer::load(writeFile(m_folder, "vocab.json", vocab),
            writeFile(m_folder, "merges.txt", merges), writeFile(m_folder, "added_tokens.json", added));
    }

    vbt::TemporaryFolder m_folder;
};

TEST_F(ChatterboxNanoTokenizerTest, RefusesMalformedFilesNamingTheFile)
{
    const struct {
        std::string vocab;
        std::string added;
        std::string text;
    } cases[] = {
        {"[]", "{}", "vocab.json: not an object"},
        {R"({"a":"1"})", "{}", "vocab.json: non-integer id for 'a'"},
        {R"({"a":1})", "[1]", "added_tokens.json: not an object"},
        {R"({"a":1})", R"({"[x]":null})", "added_tokens.json: non-integer id for '[x]'"},
    };
    for (const auto& c : cases) {
        const auto loaded = load(c.vocab, "", c.added);
        ASSERT_FALSE(loaded) << c.vocab << c.added;
        EXPECT_EQ(loaded.error(), ChatterboxError::malformedAsset(c.text));
    }
    const auto badUtf8 = load("{}", "a \xff\n");
    ASSERT_FALSE(badUtf8);
    EXPECT_EQ(badUtf8.error().kind, ChatterboxError::Kind::underlying);
    const auto syntax = load("{", "");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind, ChatterboxError::Kind::underlying);
}

TEST_F(ChatterboxNanoTokenizerTest, EncodesBytePiecesAndDropsWhatTheVocabularyLacks)
{
    // The comment line takes no rank; "H i" is rank 0, so "Hi" forms before "i t" could.
    const auto tokenizer = load(R"({"H":0,"i":1,"Hi":2,"\u0120":3,"\u0120t":4,"t":5,"\u00c3\u00a9":6,"[x]":7,
        "a":10,"b":11,"zz":12})",
        "#version: 0.2\nH i\n\u0120 t\n\n\u00c3 \u00a9\ni t\n",
        R"({"[x]":7,"[x]y":8,"zz":9,"\u00e9":13})");
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    const struct {
        std::string text;
        Ids ids;
    } cases[] = {
        {"Hi t", {2, 4}},
        {"Hi!? t", {2, 4}},  // "!?" has no symbol in the vocabulary
        {"a[x]b", {10, 7, 11}},
        {"a[x]yb", {10, 8, 11}},  // the longer added token wins
        {"azzb", {10, 9, 11}},  // any added token, anywhere
        {"e\u0301", {13}},  // canonically equal to the added token
        {"", {}},
        {"\u00e8", {}},  // bytes C3 A8: no merge, no symbol
    };
    for (const auto& c : cases) {
        EXPECT_EQ((*tokenizer)->encode(c.text), c.ids) << c.text;
    }
    const auto plain = load(R"({"\u00c3\u00a9":6,"\u0120\u00c3\u00a9":7,"\u0120":3})", "\u00c3 \u00a9\n\u0120 \u00c3\u00a9\n");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ((*plain)->encode("\u00e9 \u00e9"), (Ids{6, 7}));
}

TEST_F(ChatterboxNanoTokenizerTest, BpeMergesOneOccurrencePerPassAndLaterLinesReplaceRanks)
{
    const auto tokenizer = load("{}", "a b\nb c\n");
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ((*tokenizer)->bpe({"a", "b", "a", "b"}), (std::vector<std::string>{"ab", "ab"}));
    EXPECT_EQ((*tokenizer)->bpe({"a", "b", "c"}), (std::vector<std::string>{"ab", "c"}));
    const auto repeated = load("{}", "a b\nb c\na b\n");
    ASSERT_TRUE(repeated);
    EXPECT_EQ((*repeated)->bpe({"a", "b", "c"}), (std::vector<std::string>{"a", "bc"}));
    // A merges file saved with CRLF line ends merges as the LF one does.
    const auto crlf = load("{}", "#version: 0.2\r\na b\r\nb c\r\n");
    ASSERT_TRUE(crlf);
    EXPECT_EQ((*crlf)->bpe({"a", "b", "a", "b"}), (std::vector<std::string>{"ab", "ab"}));
    EXPECT_EQ((*crlf)->bpe({"b", "c"}), (std::vector<std::string>{"bc"}));
}

TEST_F(ChatterboxNanoTokenizerTest, ValidateNamesTheIdAndTheBound)
{
    const auto tokenizer = load(R"({"x":50276,"y":3})", "", R"({"<pad>":50277})");
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ((*tokenizer)->validate(50276).error(), ChatterboxError::malformedAsset("vocab id 50276 for 'x' outside 0..<50276"));
    EXPECT_EQ((*tokenizer)->validate(50277).error(),
        ChatterboxError::malformedAsset("added-token id 50277 for '<pad>' outside 0..<50277"));
    EXPECT_TRUE((*tokenizer)->validate(50278));
}

}  // namespace
}  // namespace vocalbrook
