// The tokenizer and the Japanese front end on a dictionary MeCab's compiler built, checked
// against the mecab command on the same dictionary, and against Debian's IPADIC.
#include "JapaneseTestDictionary.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseG2P.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vocalbrook {
namespace {

class JapaneseTinyDictionary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<testing::TemporaryFolder>();
        testing::compileTinyDictionary(s_folder->path());
    }
    static void TearDownTestSuite() { s_folder.reset(); }
    static std::filesystem::path folder() { return s_folder->path(); }
    static JapaneseTokenizer tokenizer()
    {
        auto dictionary = JapaneseMecabDictionary::load(folder());
        EXPECT_TRUE(dictionary);
        return JapaneseTokenizer(*dictionary);
    }
    static inline std::unique_ptr<testing::TemporaryFolder> s_folder;
};

std::vector<std::string> surfaces(const std::vector<JapaneseTokenizer::Word>& words)
{
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.surface);
    return out;
}

TEST_F(JapaneseTinyDictionary, TokenizesDictionaryAndUnknownWords)
{
    const auto t = tokenizer();
    EXPECT_TRUE(t.tokenize("").empty());
    EXPECT_TRUE(t.tokenize(" \u3000\t\r\n").empty());

    const auto tokyoTower = t.tokenize("東京\u3000タワー");  // the ideographic space makes no word
    ASSERT_EQ(surfaces(tokyoTower), (std::vector<std::string>{"東京", "タワー"}));
    EXPECT_EQ(tokyoTower[0], (JapaneseTokenizer::Word{"東京", "トーキョー", "トウキョウ", 2, false}));

    // A katakana run outside the dictionary is one unknown word (its category groups), and an
    // unknown word never carries its unknown entry's feature columns.
    const auto tv = t.tokenize("テレビ");
    ASSERT_EQ(tv.size(), 1u);
    EXPECT_EQ(tv[0], (JapaneseTokenizer::Word{"テレビ", "", "", 7, true}));
}

TEST(JapaneseTokenizer, UnknownCategoriesFallBackToDefaultOrLeaveAGap)
{
    testing::TemporaryFolder folder;
    testing::compileTinyDictionary(folder.path());
    auto chars = testing::readBytes(folder / "char.bin");
    // 龍's record: default category 31, past the eight names, in no category's mask.
    const std::size_t dragon = 4 + 32 * 8 + 4 * 0x9F8D;
    const std::uint32_t record = 31u << 18;
    for (int i = 0; i < 4; ++i) chars[dragon + static_cast<std::size_t>(i)] = static_cast<char>(record >> (8 * i) & 0xFF);
    testing::writeBytes(folder / "char.bin", chars);
    {
        const auto dictionary = JapaneseMecabDictionary::load(folder.path());
        ASSERT_TRUE(dictionary);
        const auto words = JapaneseTokenizer(*dictionary).tokenize("東京龍");
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[1], (JapaneseTokenizer::Word{"龍", "", "", 31, true}));  // looked up as "DEFAULT"
    }
    // With the kanji category renamed, the unknown lexicon has no entry for it: 鳳 starts no
    // word, and no path reaches the end of a text that holds it.
    chars.replace(4 + 32 * 2, 5, "KANJX");
    testing::writeBytes(folder / "char.bin", chars);
    const auto dictionary = JapaneseMecabDictionary::load(folder.path());
    ASSERT_TRUE(dictionary);
    const JapaneseTokenizer tokenizer(*dictionary);
    EXPECT_TRUE(tokenizer.tokenize("東京鳳").empty());
    EXPECT_EQ(surfaces(tokenizer.tokenize("東京")), std::vector<std::string>{"東京"});
}

TEST_F(JapaneseTinyDictionary, PhonemizesThroughTheFrontEnd)
{
    const auto g2p = JapaneseG2P::load(folder());
    ASSERT_TRUE(g2p) << userMessage(g2p.error());
    const std::pair<const char*, const char*> cases[] = {
        {"こんにちは", "koɲɲiʨiha"},
        {"東京タワー", "toːkʲoːtaβaː"},  // merged through the word list
        {"東京\u3000タワー", "toːkʲoːtaβaː"},
        {"私は「東京」。", "βataɕi βa “toːkʲoː”."},
        {"きって", "kʲiʔte"},
        {"新聞", "ɕimbɯɴ"},
        {"金貨", "kʲiŋka"},
        {"コーヒー", "koːçiː"},
        {"いすゞ", "isɨzɨ"},
        {"3個", "saɴ ko"},
        {"  OK  ", "OK"},
    };
    for (const auto& [text, phonemes] : cases) {
        SCOPED_TRACE(text);
        const auto result = (*g2p)->phonemize(text);
        ASSERT_TRUE(result) << result.error().userMessage();
        EXPECT_EQ(*result, phonemes);
    }
}

TEST_F(JapaneseTinyDictionary, FailsOnEmptyTextAndOnTextWithNoPhonemes)
{
    const auto g2p = JapaneseG2P::load(folder());
    ASSERT_TRUE(g2p);
    const std::pair<const char*, const char*> cases[] = {
        {" \n\u3000 ", "Japanese G2P received empty text."},
        {" 龍 ", "Japanese G2P produced no phonemes for ' 龍 '."},  // an unknown kanji word
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto result = (*g2p)->phonemize(text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), DozuraZedError::inputProcessingFailed(message));
    }
}

TEST(JapaneseWordList, ReadsEveryLineBreakAndTrimsEntries)
{
    const auto lf = JapaneseG2P::parseWordList("東京タワー\n\n  新聞\t\nコーヒー");
    EXPECT_EQ(JapaneseG2P::parseWordList("東京タワー\r\n\r\n  新聞\t\r\nコーヒー"), lf);
    EXPECT_EQ(lf, (JapaneseCutlet::WordSet{"東京タワー", "新聞", "コーヒー"}));
    EXPECT_EQ(JapaneseG2P::parseWordList("a\u2028b\u0085c\rd\u3000\fe"), (JapaneseCutlet::WordSet{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(JapaneseG2P::parseWordList("x\n \u3000\n"), (JapaneseCutlet::WordSet{"x", ""}));
}

TEST_F(JapaneseTinyDictionary, ReadsAsTheMecabCommandDoesOnTheSameDictionary)
{
    const auto t = tokenizer();
    const char* sentences[] = {
        "こんにちは東京タワー", "私は「東京」へ", "一列テレビ", "きって新聞金貨", "コーヒーとテレビと一",
        "東京タワーはテレビ。", "ABCこんにちは123",
    };
    for (const char* sentence : sentences) {
        SCOPED_TRACE(sentence);
        testing::TemporaryFolder scratch;
        {
            std::ofstream(scratch / "in.txt") << sentence << '\n';
        }
        // The whole feature text per word; an unknown word as "-".
        const auto result = testing::runCommand({"mecab", "-d", folder().string(), "-F", "%m\t%H\n", "-U", "%m\t-\n",
                                                 "-E", "", "-o", (scratch / "out.txt").string(),
                                                 (scratch / "in.txt").string()});
        ASSERT_EQ(result.exitCode, 0);
        std::ifstream in(scratch / "out.txt");
        std::string expected;
        for (std::string line; std::getline(in, line);) {
            const auto tab = line.find('\t');
            const std::string feature = line.substr(tab + 1);
            if (feature == "-") {
                expected += line.substr(0, tab) + "\t-\n";
                continue;
            }
            std::vector<std::string> columns;
            std::istringstream parts(feature);
            for (std::string column; std::getline(parts, column, ',');) columns.push_back(column == "*" ? "" : column);
            columns.resize(3);
            expected += line.substr(0, tab) + "\t" + columns[1] + "," + columns[2] + "\n";
        }
        std::string ours;
        for (const auto& w : t.tokenize(sentence)) ours += w.surface + "\t" + (w.isUnknown ? "-" : w.pron + "," + w.kana) + "\n";
        EXPECT_EQ(ours, expected);
    }
}

TEST(JapaneseIpadic, DebianDictionaryLoadsAndSegmentsAsMecabDoes)
{
    const std::filesystem::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";
    ASSERT_TRUE(std::filesystem::exists(ipadic / "sys.dic")) << "install Debian's mecab-ipadic-utf8";
    const auto dictionary = JapaneseMecabDictionary::load(ipadic);
    ASSERT_TRUE(dictionary) << userMessage(dictionary.error());
    // The romaniser reads categories 3, 6 and 7 by number.
    EXPECT_EQ((*dictionary)->categoryNames()[3], "SYMBOL");
    EXPECT_EQ((*dictionary)->categoryNames()[6], "HIRAGANA");
    EXPECT_EQ((*dictionary)->categoryNames()[7], "KATAKANA");
    const JapaneseTokenizer t(*dictionary);
    const char* sentences[] = {
        "こんにちは、東京タワーへ行きました。",
        "すもももももももものうち",
        "私は昨日、新しいコンピューターを買いました。",
        "吾輩は猫である。名前はまだ無い。",
        "今日は2024年12月16日です。",
        "ジョン・スミスさんはニューヨークに住んでいます。",
        "彼女の話はとても面白かったので、みんなが笑った。",
        "ＡＢＣとabcとＸＹＺ。",
        "日本語の文章を単語に分割する。",
    };
    for (const char* sentence : sentences) {
        SCOPED_TRACE(sentence);
        testing::TemporaryFolder scratch;
        {
            std::ofstream(scratch / "in.txt") << sentence << '\n';
        }
        const auto result = testing::runCommand({"mecab", "-d", ipadic.string(), "-Owakati", "-o",
                                                 (scratch / "out.txt").string(), (scratch / "in.txt").string()});
        ASSERT_EQ(result.exitCode, 0);
        std::ifstream in(scratch / "out.txt");
        std::string line;
        std::getline(in, line);
        std::vector<std::string> expected;
        std::istringstream words(line);
        for (std::string w; words >> w;) expected.push_back(w);
        EXPECT_EQ(surfaces(t.tokenize(sentence)), expected);
    }
}

}  // namespace
}  // namespace vocalbrook
