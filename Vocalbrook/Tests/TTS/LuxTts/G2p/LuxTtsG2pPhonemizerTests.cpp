#include "LuxTtsG2pFixture.h"

#include <optional>
#include <string>
#include <vector>

namespace vocalbrook::testing {
namespace {

class LuxTtsG2pPhonemizerTest : public LuxTtsG2pResources {};

struct TextCase {
    const char* text;
    const char* phonemes;
};

void expectPhonemes(const LuxTtsG2p& g2p, std::initializer_list<TextCase> cases)
{
    for (const auto& c : cases) EXPECT_EQ(g2p.phonemize(c.text), c.phonemes) << c.text;
}

TEST_F(LuxTtsG2pPhonemizerTest, PunctuationCutsClausesAndShapesTheOutput)
{
    expectPhonemes(g2p(), {
        {"", ""},
        {" \n\t\u00A0 ", ""},
        {"Hello, world.", "həlˈoʊ, wˈɜːɫd."},
        {"Hello. World!", "həlˈoʊ.wˈɜːɫd!"},
        {"Hello;world:yes", "həlˈoʊ; wˈɜːɫd: jˈɛs"},
        // Marks inside a word: the dot and the exclamation are said; a comma is dropped; a
        // question mark ends the clause without a mark.
        {"example.com", "ɛɡzˈæmpəl dˈɑːt kˈɑːm"},
        {"Wow!Great", "wˈaʊ ˈɛkskləmˌeɪʃən ɡɹˈeɪt"},
        {"yes,no", "jˈɛs nˈoʊ"},
        {"yes?no", "jˈɛsnˈoʊ"},
        {"yes... no", "jˈɛsnˈoʊ"},
        {"yes\u2026", "jˈɛs"},
        {"Yes \u2014 no", "jˈɛs; nˈoʊ"},
        {"Yes \u2013 no", "jˈɛs; nˈoʊ"},
        {", hello", ", həlˈoʊ"},
        // Only a mark between two words is inside a word: repeated marks are all kept.
        {"yes!!", "jˈɛs!!"},
        {"yes!?no", "jˈɛs!?nˈoʊ"},
        {"yes.,no", "jˈɛs., nˈoʊ"},
        {"yes @ & # / - no", "jˈɛs nˈoʊ"},
        // Hyphenated compounds: listed, unlisted (parts run together), spaced out.
        {"well-known", "wˈɛlnˈoʊn"},
        {"well - known", "wˈɛl nˈoʊn"},
        {"dog-cat", "dˈɔɡkˈæt"},
        {"new-york-com", "nˈuːjˈɔːɹkkˈɑːm"},
        // Letters outside ASCII are tokens of their own.
        {"caf\u00E9", "sˌiːˌeɪˈɛf ˈ"},
        // A quote or bracket inside a clause is a break before the next word.
        {"yes then no", "jˈɛs ðɛn nˈoʊ"},
        {"yes then \"no\"", "jˈɛs ðˈɛnʔ nˈoʊ"},
        {"yes then (no)", "jˈɛs ðˈɛnʔ nˈoʊ"},
        {"yes then [no]", "jˈɛs ðˈɛnʔ nˈoʊ"},
        {"yes then \u00ABno\u00BB", "jˈɛs ðˈɛnʔ nˈoʊ"},
        {"yes then 'no", "jˈɛs ðˈɛnʔ nˈoʊ"},
        {"\"then no", "ðɛn nˈoʊ"},
    });
    // Broken or unusual input: nothing said for what is not a word, no failure.
    expectPhonemes(g2p(), {
        {"\xFF\xFE", ""},
        {"hello \xC3", "həlˈoʊ"},
        {"a--b", "ɐ bˈiː"},
        {"-a-", "ɐ"},
        {"x\u0301", "ˈɛks"},
        {"\U0001F600 hello \u2603", "həlˈoʊ"},
    });
    EXPECT_EQ(g2p().phonemizeNormalized("well-2"), "wˈɛl");
}

TEST_F(LuxTtsG2pPhonemizerTest, WordFormsFollowTheirPlaceInTheClause)
{
    expectPhonemes(g2p(), {
        // End of clause, start of clause, before a vowel or "ɹ".
        {"world", "wˈɜːɫd"},
        {"world hello", "wˈɜːld həlˈoʊ"},
        {"so", "sˈoʊː"},
        {"so hello", "sˈoʊ həlˈoʊ"},
        {"hello so", "həlˈoʊ sˈoʊː"},
        {"so \"hello", "sˌoʊ həlˈoʊ"},
        {"the apple", "ði ˈæpəl"},
        {"the red", "ðɚ ɹˈɛd"},
        // Unstressed when no primary stress follows; the linking "ɹ" and the flap carry over.
        {"for the", "fɔː ðə"},
        {"for a", "fɔːɹ ɐ"},
        {"at a", "əɾ ɐ"},
        {"an a", "ən ɐ"},
        {"for hello", "fˈɔː həlˈoʊ"},
        {"for a for hello", "fˈɔːɹ ɐ fˈɔː həlˈoʊ"},
        {"hello for", "həlˈoʊ fˈɔːɹ"},
        // Pause words after two words since the last break, never at the clause end.
        {"yes then and hello", "jˈɛs ðˈɛnʔ ænd həlˈoʊ"},
        {"yes then but hello", "jˈɛs ðˈɛnʔ bʌt həlˈoʊ"},
        {"then and hello", "ðɛn ænd həlˈoʊ"},
        {"yes then and", "jˈɛs ðɛn ænd"},
        {"yes \"then and hello", "jˈɛs ðɛn ænd həlˈoʊ"},
        // The last part of an unlisted compound takes its place's form, but never a start form.
        {"dog-so hello", "dˈɔɡsˌoʊ həlˈoʊ"},
        {"dog-so", "dˈɔɡsˈoʊː"},
        {"dog-for a", "dˈɔɡfɔːɹ ɐ"},
    });
    EXPECT_EQ(g2p().selectWord("for", std::nullopt, false, false, std::string("ɐ"), true, false), "fˈɔː");
    EXPECT_EQ(g2p().selectWord("then", std::nullopt, false, false, std::string("ɐ"), true, false), "ðˈɛnʔ");
    EXPECT_EQ(g2p().selectWord("so", std::nullopt, false, true, std::string("h"), false, false), "sˈoʊ");
}

TEST_F(LuxTtsG2pPhonemizerTest, PhrasesTakeTheLongestAcceptedMatch)
{
    expectPhonemes(g2p(), {
        {"of course", "ʌvkˈɔːɹs"},
        {"Of course", "ˈʌvkɔːɹs"},
        {"yes of course hello", "jˈɛs əvkˈɔːɹs həlˈoʊ"},
        // Ending its clause with no final form, a phrase is read word by word.
        {"yes of course", "jˈɛs ʌv kˈɔːɹs"},
        {"as well as hello", "ɐzwˈɛlɐz həlˈoʊ"},
        {"as well", "ɐzwˈɛɫ"},
        {"as well hello", "ɐzwˈɛl həlˈoʊ"},
        {"as \"well as", "æz wˈɛl æz"},
        {"as well, as", "ɐzwˈɛɫ, æz"},
        // Start-only, flagged to the clause end.
        {"in fact", "ɪnfˈækt"},
        {"in fact hello", "ɪn fˈækt həlˈoʊ"},
        {"yes in fact", "jˈɛs ɪn fˈækt"},
        // Final and start forms only.
        {"yes thank you", "jˈɛs θˈæŋkjuː"},
        {"thank you hello", "θˈæŋkju həlˈoʊ"},
        {"yes thank you hello", "jˈɛs θˈæŋk juː həlˈoʊ"},
        // Capitalised, before a vowel, before "ɹ".
        {"New York hello", "nˌuːjˈɔːɹk həlˈoʊ"},
        {"yes New York hello", "jˈɛs nˌuːjˈɔːɹk həlˈoʊ"},
        {"yes new york hello", "jˈɛs nuːjˈɔːɹk həlˈoʊ"},
        {"yes new york apple", "jˈɛs nuːjˈɔːɹkV ˈæpəl"},
        {"yes new york red", "jˈɛs nuːjˈɔːɹkR ɹˈɛd"},
        {"yes new york \"apple", "jˈɛs nuːjˈɔːɹk ˈæpəl"},
        // A member of the wrong type is absent: only the final form is left.
        {"yes at home", "jˈɛs ətˈhoʊm"},
        {"at home yes", "ˈæt hˈoʊm jˈɛs"},
    });

    using Item = LuxTtsG2p::Item;
    const std::vector<Item> thankYouHello{Item::word("thank"), Item::word("you"), Item::word("hello")};
    EXPECT_EQ(g2p().phonemizeClause(thankYouHello, true, {false, false, false}), (std::vector<std::string>{"θˈæŋkju", "həlˈoʊ"}));
    EXPECT_EQ(g2p().phonemizeClause(thankYouHello, false, {false, false, false}), (std::vector<std::string>{"θˈæŋk", "juː", "həlˈoʊ"}));
    EXPECT_EQ(g2p().phonemizeClause(thankYouHello, true, {false, true, false}), (std::vector<std::string>{"θˈæŋk", "juː", "həlˈoʊ"}));
    EXPECT_TRUE(g2p().phonemizeClause({}, true, {}).empty());
    EXPECT_EQ(g2p().phonemizeClause({Item::literal("dˈɑːt"), Item::hyph({"co", "op"})}, true, {false, false}),
              (std::vector<std::string>{"dˈɑːt", "kˈoʊˌɑːp"}));
}

TEST_F(LuxTtsG2pPhonemizerTest, WordClassesPickHomographReadings)
{
    expectPhonemes(g2p(), {
        {"to record", "tə ɹɪkˈɔːɹd"},
        {"to record record", "tə ɹɪkˈɔːɹd ɹˈɛkɚd"},
        {"to not record", "tə nˈɑːt ɹɪkˈɔːɹd"},
        {"to hello record", "tə həlˈoʊ ɹˈɛkɚd"},
        {"they won't record", "ðeɪ wˈoʊnt ɹɪkˈɔːɹd"},
        {"he'll record", "hiːl ɹɪkˈɔːɹd"},
        {"I record", "ˈaɪ ɹɪkˈɔːɹd"},
        {"i record", "ˈaɪ ɹˈɛkɚd"},
        {"the record", "ðɚ ɹˈɛkɚd"},
        {"to the record", "tə ðɚ ɹˈɛkɚd"},
        {"it uses", "ɪt jˈuːzɪz"},
        {"the uses", "ðə jˈuːsɪz"},
        {"we had read books read", "wiː hæd ɹˈɛd bˈʊks ɹˈiːd"},
        {"read", "ɹˈiːd"},
    });

    const struct {
        LuxTtsG2p::Counters counters;
        const char* token;
        std::optional<std::string> key;
    } cases[] = {
        {{}, "record", std::nullopt},
        {{.verbCount = 1}, "record", "verb"},
        {{.verbSCount = 1}, "USES", "verb"},
        {{.verbSCount = 1, .nounCount = 1}, "record", "noun"},
        {{.verbSCount = 1, .pastCount = 1}, "read", "past"},
        {{.verbCount = 1, .nounCount = 1, .pastCount = 1}, "read", "verb"},
        {{.nounCount = 2, .pastCount = 1}, "read", "past"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.counters.homographKey(c.token), c.key) << c.token;
}

TEST_F(LuxTtsG2pPhonemizerTest, UnknownWordsFromKnownOnesOrSpelledOut)
{
    expectPhonemes(g2p(), {
        {"CAT", "sˌiːˌeɪtˈiː"},
        {"NASA", "nˈæsə"},
        {"IT", "ˌaɪtˈiː"},
        {"A", "ɐ"},
        {"xyz", "ˌɛkswˌaɪzˈiː"},
        {"dogs", "dˈɔɡz"},
        {"cats", "kˈæts"},
        {"dogs'", "dˈɔɡz"},
        {"bus's", "bˈʌsɪz"},
        {"bush's", "bˈʊʃɪz"},
        {"garage's", "ɡɚɹˈɑːʒɪz"},
        {"HTMLParser", "ˌeɪtʃtˌiːˌɛmˈɛl pˈɑːɹsɚ"},
        {"xValue", "ˈɛks vˈæljuː"},
        {"FooBar", "fˈuː bˈɑːɹ"},
        {"HTML'S", "ˌeɪtʃtˌiːˈɛm ˈɛl ˈɛs"},
        {"qq", "ˌˈ"},
    });
    EXPECT_EQ(g2p().oovPron("cat\u2019s"), "kˈæts");
    EXPECT_EQ(g2p().oovPron("q"), "ˈ");
    EXPECT_EQ(g2p().oovPron("ABC1"), "ˌeɪbˌiːsˈiː");
    EXPECT_EQ(g2p().spellLetters("a1b"), "ˌeɪbˈiː");
    EXPECT_EQ(g2p().spellLetters("123"), "");
    EXPECT_EQ(g2p().selectHyph({"dog", "CAT"}, std::nullopt, true, true, std::nullopt, false, false), "dˈɔɡsˌiːˌeɪtˈiː");
}

TEST_F(LuxTtsG2pPhonemizerTest, LetterNamesSuffixesAndCamelParts)
{
    const struct {
        const char* name;
        const char* mark;
        const char* stressed;
    } names[] = {
        {"bˈiː", "ˌ", "bˌiː"}, {"ˈeɪ", "ˈ", "ˈeɪ"}, {"dˈʌbəljˌuː", "ˌ", "dˌʌbəljuː"}, {"", "ˈ", "ˈ"}, {"ʃ", "ˈ", "ˈʃ"},
    };
    for (const auto& c : names) EXPECT_EQ(LuxTtsG2p::letterNameWithStress(c.name, c.mark), c.stressed) << c.name;

    const TextCase suffixed[] = {
        {"", ""}, {"bˈʌs", "bˈʌsɪz"}, {"bˈʌz", "bˈʌzɪz"}, {"bˈʊʃ", "bˈʊʃɪz"}, {"ɡɚɹˈɑːʒ", "ɡɚɹˈɑːʒɪz"},
        {"kˈæt", "kˈæts"}, {"kˈʌp", "kˈʌps"}, {"bˈʊk", "bˈʊks"}, {"lˈiːf", "lˈiːfs"}, {"bˈæθ", "bˈæθs"},
        {"dˈɔɡ", "dˈɔɡz"}, {"həlˈoʊ", "həlˈoʊz"}, {"ə̃", "ə̃z"},
    };
    for (const auto& c : suffixed) EXPECT_EQ(LuxTtsG2p::suffixS(c.text), c.phonemes) << c.text;

    using Parts = std::vector<std::string>;
    const struct {
        const char* word;
        Parts parts;
    } splits[] = {
        {"HTMLParser", {"HTML", "Parser"}}, {"xValue", {"x", "Value"}}, {"FooBar", {"Foo", "Bar"}},
        {"ABC1", {"ABC", "1"}}, {"hello", {"hello"}}, {"Hello", {"Hello"}}, {"HTML'S", {"HTM", "L'", "S"}},
        {"", {}}, {"aB", {"a", "B"}}, {"McDonald's", {"Mc", "Donald's"}}, {"\u00C9coleNormale", {"\u00C9cole", "Normale"}},
        {"a1b", {"a", "1b"}},
    };
    for (const auto& c : splits) EXPECT_EQ(LuxTtsG2p::camelParts(c.word), c.parts) << c.word;

    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈæpəl"), "æ");
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˌˈə̃x"), "ə̃");
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈˌ"), std::nullopt);
    EXPECT_EQ(LuxTtsG2p::firstPhone(""), std::nullopt);
}

TEST_F(LuxTtsG2pPhonemizerTest, TextIsNormalisedFirst)
{
    expectPhonemes(g2p(), {
        {"Dr. NASA\u2019s", "dˌiːˌoʊsˌiːtˌiːˌoʊˈɑːɹ.nˈæsəz"},
        {"1/2", "ˌoʊˌɛnˈiː ˌeɪtʃˌeɪˌɛlˈɛf"},
    });
}

}  // namespace
}  // namespace vocalbrook::testing
