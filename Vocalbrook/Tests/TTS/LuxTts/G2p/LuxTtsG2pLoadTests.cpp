#include "LuxTtsG2pFixture.h"
#include "LuxTtsLexiconBench.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vocalbrook::testing {
namespace {

using Row = LuxTtsG2p::Row;

class LuxTtsG2pLoadTest : public LuxTtsG2pResources {};

using Form = std::optional<std::string>;
Row row(std::string mid, Form final = {}, Form unstr = {}, Form vowel = {}, Form pause = {}, Form start = {}, Form rvar = {})
{
    return Row{std::move(mid), std::move(final), std::move(unstr), std::move(vowel), std::move(pause), std::move(start), std::move(rvar)};
}

// Restores an environment variable when the test ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(LuxTtsG2pLoadTest, LexiconLinesGiveRowsWithTheirForms)
{
    const auto& entries = g2p().entries();
    // 65 lines with words, one word twice; the line without a tab and the empty line are skipped.
    EXPECT_EQ(entries.size(), 64u);
    EXPECT_FALSE(entries.contains("notabhere"));
    EXPECT_FALSE(entries.contains(""));

    const struct {
        const char* word;
        Row row;
    } cases[] = {
        {"hello", row("həlˈoʊ")},
        {"world", row("wˈɜːld", "wˈɜːɫd")},
        {"an", row("ˈæn", {}, "ən")},
        {"cat", row("kˈæt")},
        {"then", row("ðɛn", {}, {}, {}, "ðˈɛnʔ")},
        {"the", row("ðə", {}, {}, "ði", {}, {}, "ðɚ")},
        {"so", row("sˌoʊ", "sˈoʊː", {}, {}, {}, "sˈoʊ")},
        {"for", row("fˈɔː", "fˈɔːɹ", "fɔː", "fˈɔːɹ")},
        {"seven", row("sˈɛvən")},
    };
    for (const auto& c : cases) {
        const auto found = entries.find(c.word);
        ASSERT_NE(found, entries.end()) << c.word;
        EXPECT_EQ(found->second, c.row) << c.word;
    }
}

TEST_F(LuxTtsG2pLoadTest, LookupKeepsCaseFirstThenFallsBackToLowerCase)
{
    const struct {
        const char* word;
        const char* mid;
    } cases[] = {
        {"Nice", "nˈiːs"}, {"nice", "nˈaɪs"}, {"NICE", "nˈaɪs"}, {"Hello", "həlˈoʊ"},
        {"don\u2019t", "dˈoʊnt"}, {"DON'T", "dˈoʊnt"}, {"unknown", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        const Row* row = g2p().lookup(c.word);
        if (c.mid == nullptr) {
            EXPECT_EQ(row, nullptr) << c.word;
        } else {
            ASSERT_NE(row, nullptr) << c.word;
            EXPECT_EQ(row->mid, c.mid) << c.word;
        }
    }
}

TEST_F(LuxTtsG2pLoadTest, AuxTablesAndFlagSets)
{
    EXPECT_EQ(g2p().maxPhraseLength(), 3u);
    const auto& phrases = g2p().phrases();
    ASSERT_EQ(phrases.size(), 8u);

    const LuxTtsG2p::PhraseEntry& inFact = phrases.at("in fact");
    EXPECT_TRUE(inFact.atEndOnly);
    EXPECT_EQ(inFact.start, "ɪnfˈækt");
    EXPECT_EQ(inFact.mid, std::nullopt);
    EXPECT_EQ(inFact.flagWords, (std::vector<std::string>{"in", "fact"}));

    const LuxTtsG2p::PhraseEntry& newYork = phrases.at("new york");
    EXPECT_EQ(newYork.midcap, "nˌuːjˈɔːɹk");
    EXPECT_EQ(newYork.rvar, "nuːjˈɔːɹkR");
    EXPECT_EQ(newYork.vowel, "nuːjˈɔːɹkV");
    EXPECT_FALSE(newYork.atEndOnly);

    // Members of the wrong type are left out; runs of spaces give no empty words.
    const LuxTtsG2p::PhraseEntry& atHome = phrases.at("at home");
    EXPECT_EQ(atHome.mid, std::nullopt);
    EXPECT_EQ(atHome.final, "ətˈhoʊm");
    EXPECT_FALSE(atHome.atEndOnly);
    const LuxTtsG2p::PhraseEntry& theApple = phrases.at("the  apple");
    EXPECT_EQ(theApple.flagWords, (std::vector<std::string>{"the", "apple"}));
    EXPECT_FALSE(theApple.atEndOnly);

    const auto& sets = g2p().flagSets();
    using Set = std::unordered_set<std::string>;
    EXPECT_EQ(sets.verbf, (Set{"to", "will", "i"}));
    EXPECT_EQ(sets.verbsf, (Set{"he", "it"}));
    EXPECT_EQ(sets.nounf, (Set{"the", "a"}));
    EXPECT_EQ(sets.pastf, (Set{"had"}));
    EXPECT_EQ(sets.verbextend, (Set{"not"}));
    EXPECT_EQ(sets.pauseWords, (Set{"and", "but"}));
    EXPECT_EQ(sets.allcapsWords, (Set{"nasa"}));  // "it" is also an abbreviation

    EXPECT_EQ(g2p().homographs().at("read").at("past"), "ɹˈɛd");
    EXPECT_EQ(g2p().letters().at("w"), "dˈʌbəljˌuː");
    EXPECT_FALSE(g2p().letters().contains("q"));
}

TEST_F(LuxTtsG2pLoadTest, BrokenResourcesFailWithTheirSentence)
{
    const struct {
        const char* name;
        std::filesystem::path lexicon;
        std::filesystem::path aux;
        const char* text;  // the whole text, or its start when it ends in ": "
    } cases[] = {
        {"missing lexicon", file("absent.zz"), goodAux(), "cannot read absent.zz: "},
        {"missing aux", goodLexicon(), file("absent.json"), "cannot read absent.json: "},
        {"zlib wrapper", file("zlib-wrapped.zz"), goodAux(), "cannot decompress lexicon: "},
        {"truncated", file("truncated.zz"), goodAux(), "cannot decompress lexicon: unexpected end of stream"},
        {"not deflate at all", goodAux(), goodAux(), "cannot decompress lexicon: "},
        {"not UTF-8", file("not-utf8.zz"), goodAux(), "lexicon is not UTF-8"},
        {"aux not JSON", goodLexicon(), file("aux-not-json.json"), "cannot parse luxtts_en_us_g2p_aux.json: "},
        {"aux an array", goodLexicon(), file("aux-top-array.json"), "malformed G2P aux JSON"},
        {"no letters", goodLexicon(), file("aux-no-letters.json"), "malformed G2P aux JSON"},
        {"unread flag set of numbers", goodLexicon(), file("aux-unread-flag-set-not-strings.json"), "malformed G2P aux JSON"},
        {"homograph reading a list", goodLexicon(), file("aux-homograph-not-string.json"), "malformed G2P aux JSON"},
        {"phrase a string", goodLexicon(), file("aux-phrase-not-object.json"), "malformed G2P aux JSON"},
        {"letter null", goodLexicon(), file("aux-letter-not-string.json"), "malformed G2P aux JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = LuxTtsG2p::load(c.lexicon, c.aux);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().kind, LuxTtsError::Kind::tokenizerFailed);
        const std::string expected = c.text;
        if (expected.ends_with(": ")) {
            EXPECT_TRUE(built.error().text.starts_with(expected) && built.error().text.size() > expected.size()) << built.error().text;
        } else {
            EXPECT_EQ(built.error().text, expected);
        }
        EXPECT_EQ(built.error().description(), "LuxTTS tokenizer failure: " + built.error().text);
    }
}

TEST_F(LuxTtsG2pLoadTest, OptionalSetsAndEmptyTablesStillBuild)
{
    const auto withoutVerbsf = LuxTtsG2p::load(goodLexicon(), file("aux-no-verbsf.json"));
    ASSERT_TRUE(withoutVerbsf.has_value()) << withoutVerbsf.error().description();
    EXPECT_TRUE(withoutVerbsf->flagSets().verbsf.empty());
    EXPECT_FALSE(withoutVerbsf->flagSets().verbf.empty());

    const auto withoutPhrases = LuxTtsG2p::load(goodLexicon(), file("aux-no-phrases-at-all.json"));
    ASSERT_TRUE(withoutPhrases.has_value()) << withoutPhrases.error().description();
    EXPECT_EQ(withoutPhrases->maxPhraseLength(), 1u);
    EXPECT_EQ(withoutPhrases->phonemize("of course"), "ʌv kˈɔːɹs");

    const auto emptyLexicon = LuxTtsG2p::load(file("empty.zz"), goodAux());
    ASSERT_TRUE(emptyLexicon.has_value()) << emptyLexicon.error().description();
    EXPECT_TRUE(emptyLexicon->entries().empty());
    EXPECT_EQ(emptyLexicon->phonemize("ab"), "ˌeɪbˈiː");
}

TEST_F(LuxTtsG2pLoadTest, BundledResourcesComeFromTheDataFolder)
{
    TemporaryFolder empty;
    TemporaryFolder lexiconOnly;
    std::filesystem::copy_file(goodLexicon(), lexiconOnly / std::string(LuxTtsG2p::lexiconFileName));
    const struct {
        const char* name;
        std::optional<std::string> folder;
        bool builds;
    } cases[] = {
        {"override with both files", goodFolder().string(), true},
        {"override without files", empty.path().string(), false},
        {"override with the lexicon only", lexiconOnly.path().string(), false},
        // The test program is not installed: no share/vocalbrook beside it.
        {"no override", std::nullopt, false},
        {"empty override", std::string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment environment(LuxTtsG2p::resourceDirectoryVariable.data(), c.folder);
        const auto built = LuxTtsG2p::load();
        if (c.builds) {
            ASSERT_TRUE(built.has_value()) << built.error().description();
            EXPECT_EQ(built->entries().size(), g2p().entries().size());
        } else {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error().description(), "LuxTTS tokenizer failure: bundled G2P resources missing");
        }
    }
    const ScopedEnvironment unset(LuxTtsG2p::resourceDirectoryVariable.data(), std::nullopt);
    EXPECT_EQ(LuxTtsG2p::resourceDirectory().filename(), "vocalbrook");
    EXPECT_EQ(LuxTtsG2p::resourceDirectory().parent_path().filename(), "share");
}

TEST_F(LuxTtsG2pLoadTest, AFullSizeLexiconLoadsEveryLine)
{
    // Many times the inflater's first buffer: every line must come through its growth.
    TemporaryFolder scratch;
    const LuxTtsLexiconLoadFigures figures = benchLuxTtsLexiconLoad(scratch.path(), 140'000, 1);
    EXPECT_EQ(figures.words, 140'000u);  // and a plain inflate-and-split of the file agrees

    const auto built = LuxTtsG2p::load(scratch / std::string(LuxTtsG2p::lexiconFileName), scratch / std::string(LuxTtsG2p::auxFileName));
    ASSERT_TRUE(built.has_value()) << built.error().description();
    EXPECT_EQ(built->entries().size(), 140'000u);
    const Row* first = built->lookup("amamam");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, row("kakaka", "kakakaɫ", "kakakaə", "kakakaɹ", "kakakaʔ", "kakakaˈ", "kakakaɹ"));
    const Row* second = built->lookup("bmamam");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, row("ˈlokaka"));
}

TEST_F(LuxTtsG2pLoadTest, CopiesShareTheTablesAndServeThreadsAtOnce)
{
    const LuxTtsG2p copy = g2p();
    EXPECT_EQ(&copy.entries(), &g2p().entries());
    const std::string expected = g2p().phonemize("Hello, world. To record the record.");
    std::vector<std::string> seen(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            threads.emplace_back([&copy, &seen, t] {
                for (int round = 0; round < 50; ++round) seen[t] = copy.phonemize("Hello, world. To record the record.");
            });
        }
    }
    for (const auto& text : seen) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace vocalbrook::testing
