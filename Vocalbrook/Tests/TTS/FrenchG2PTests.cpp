#include "Vocalbrook/TTS/DozuraZed/G2P/French/FrenchG2P.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace vocalbrook {
namespace {

// A small French lexicon in the model's alphabet, unstressed as the published ones mostly are.
DozuraZedLexicon frenchLexicon()
{
    DozuraZedLexicon lexicon;
    lexicon.lower = {{"les", "le"},   {"amis", "ami"},    {"ami", "ami"},     {"homme", "ɔm"},   {"petit", "pəti"},
                     {"enfant", "ɑ̃fɑ̃"}, {"de", "də"},     {"monde", "mɔ̃d"},  {"va", "va"},      {"dis", "di"},
                     {"moi", "mwa"},  {"il", "il"},       {"c'est", "sɛ"},    {"haricot", "aʁiko"}, {"bonjour", "bɔ̃ʒuʁ"},
                     {"héros", "eʁo"}, {"chat", "ʃˈa"}};
    lexicon.hAspireWords = {"haricot", "héros"};
    return lexicon;
}

struct RecordingFallback {
    std::map<std::string, std::optional<std::string>> answers;
    std::vector<std::string> asked;
    std::optional<std::string> failOn;

    FrenchG2P::Fallback function()
    {
        return [this](const std::string& word) -> std::expected<std::optional<std::string>, DozuraZedError> {
            asked.push_back(word);
            if (failOn == word) {
                return std::unexpected(DozuraZedError::downloadFailed("offline"));
            }
            const auto found = answers.find(word);
            return found == answers.end() ? std::nullopt : found->second;
        };
    }
};

TEST(FrenchG2PTest, PhrasesFromTheLexicon)
{
    RecordingFallback fallback;
    FrenchG2P g2p(frenchLexicon(), fallback.function());
    struct PhraseCase {
        const char* text;
        const char* expected;
    };
    const PhraseCase cases[] = {
        {"les amis", "lez amˈi"},  // liaison before a vowel
        {"les, amis", "lˈe, amˈi"},  // punctuation blocks liaison; a function word before a pause is stressed
        {"les haricot", "le aʁikˈo"},  // aspirated h blocks liaison
        {"un ami", "œ̃n amˈi"},
        {"petit enfant", "pətˈit ɑ̃fˈɑ̃"},
        {"l'homme", "lˈɔm"},
        {"l' homme", "l ˈɔm"},
        {"c'est un ami", "sɛt œ̃n amˈi"},  // looked up whole, unstressed and linked through its bare word
        {"tout le monde", "tulmˈɔ̃d"},
        {"Tout le monde.", "tulmˈɔ̃d."},
        {"va-t-il", "vˈatil"},
        {"dis-moi", "dˈimwˌa"},
        {"de.", "dˈə."},
        {"de monde", "də mˈɔ̃d"},
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"«Bonjour»", "“bɔ̃ʒˈuʁ”"},
        {"ami 42 ami", "amˈi amˈi"},
        {"chat", "ʃˈa"},  // a lexicon entry with its own primary mark is kept as it is
        {"", ""},
        {" 12 _ ", ""},
    };
    for (const auto& c : cases) {
        const auto result = g2p.phonemize(c.text);
        ASSERT_TRUE(result.has_value()) << c.text;
        EXPECT_EQ(*result, c.expected) << c.text;
    }
    EXPECT_TRUE(fallback.asked.empty());
}

TEST(FrenchG2PTest, UnknownWordsAskTheFallbackOnceEach)
{
    RecordingFallback fallback;
    fallback.answers = {{"obtenir", "ɔptəniʁ"}, {"aujourd", "oʒuʁ"}, {"hui", "ɥi"}};
    FrenchG2P g2p(frenchLexicon(), fallback.function());

    EXPECT_EQ(g2p.phonemize("obtenir zzz obtenir"), "ɔbtənˈiʁ ɔbtənˈiʁ");  // zzz is silent
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"obtenir", "zzz"}));
    EXPECT_EQ(g2p.phonemize("zzz obtenir"), "ɔbtənˈiʁ");  // both answers kept, "none" too
    EXPECT_EQ(fallback.asked.size(), 2U);

    // Words with an apostrophe are never sent: their parts are, and are stressed as one word.
    EXPECT_EQ(g2p.phonemize("aujourd'hui"), "oʒuʁyˈi");
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"obtenir", "zzz", "aujourd", "hui"}));
}

TEST(FrenchG2PTest, AFallbackErrorEndsTheCallAndKeepsEarlierAnswers)
{
    RecordingFallback fallback;
    fallback.answers = {{"bleu", "blø"}};
    fallback.failOn = "rouge";
    FrenchG2P g2p(frenchLexicon(), fallback.function());

    const auto failed = g2p.phonemize("bleu rouge");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), DozuraZedError::downloadFailed("offline"));

    fallback.failOn.reset();
    EXPECT_EQ(g2p.phonemize("bleu"), "blˈø");
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"bleu", "rouge"}));  // bleu was not asked again
}

}  // namespace
}  // namespace vocalbrook
