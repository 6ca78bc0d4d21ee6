#include "Vocalbrook/TTS/DozuraZed/G2P/Spanish/SpanishG2P.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

using SpanishG2P::Stress;

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(SpanishWordPhonemizerTest, WordsWithPrimaryStress)
{
    const TextCase cases[] = {
        {"casa", "kˈasa"},
        {"país", "paˈis"},  // the accent makes a hiatus and carries the stress
        {"aire", "ˈIɾe"},
        {"hay", "ˈI"},
        {"muy", "mˈuj"},
        {"ley", "lˈA"},
        {"buey", "bwˈej"},
        {"siento", "sjˈɛnto"},
        {"bien", "bjˈen"},  // final n, nothing after it: no open e
        {"ciudad", "θjudˈad"},
        {"cuidado", "kwidˈado"},
        {"cliente", "kliˈɛnte"},
        {"criar", "kɾiˈaɾ"},
        {"ahora", "aˈoɾa"},
        {"electricidad", "ˌelektɾˌiθidˈad"},
        {"rápidamente", "rˈapidamˈente"},
        {"mente", "mˈɛnte"},  // too short for the adverb split
        {"camping", "kampˈiŋ"},
        {"guerra", "ɡˈera"},
        {"quiero", "kjˈeɾo"},
        {"examen", "eksˈamen"},
        {"honra", "ˈonra"},
        {"yo", "ʝˈo"},
        {"pingüino", "pinɡwˈino"},  // the nasal assimilates later, across allophones
        {"Árbol", "ˈaɾbol"},
        {"pst", "pst"},  // no vowel: phones without a mark
        {"øø", ""},  // folds to nothing
        {"garçon", "ɡˈaɾkon"},  // ç folds to c
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpanishG2P::phonemizeWord(c.input, Stress::primary), c.expected) << c.input;
    }
}

TEST(SpanishWordPhonemizerTest, WeakStressesMarkLessAndNeverSplitAdverbs)
{
    EXPECT_EQ(SpanishG2P::phonemizeWord("para", Stress::secondary), "pˌaɾa");
    EXPECT_EQ(SpanishG2P::phonemizeWord("rápidamente", Stress::secondary), "rˌapidamente");
    EXPECT_EQ(SpanishG2P::phonemizeWord("siento", Stress::secondary), "sjˌento");  // no open e
    EXPECT_EQ(SpanishG2P::phonemizeWord("electricidad", Stress::none), "elektɾiθidad");
}

TEST(SpanishWordPhonemizerTest, Allophones)
{
    struct AllophoneCase {
        const char* input;
        std::optional<char32_t> previous;
        bool firstOnly;
        const char* expected;
    };
    const AllophoneCase cases[] = {
        {"ˌaboɡˈado", std::nullopt, false, "ˌaβoɣˈaðo"},
        {"ɡɾˈande", std::nullopt, false, "ɡɾˈande"},
        {"ɡɾˈande", U'a', false, "ɣɾˈande"},
        {"ˈapto", std::nullopt, false, "ˈapːto"},
        {"enfˈeɾmo", std::nullopt, false, "emfˈeɾmo"},
        {"kˈaldo", std::nullopt, false, "kˈalðo"},
        {"ˈumbo", U'a', false, "ˈumbo"},  // a nasal keeps b a stop
        {"bˈoda", U'a', true, "βˈoda"},  // only the first phone may change
        {"", U'a', false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpanishG2P::applyAllophones(c.input, c.previous, c.firstOnly), c.expected) << c.input;
    }
}

TEST(SpanishG2PTest, Sentences)
{
    const TextCase cases[] = {
        {"¿Qué tal?", "¿kˈe tˈal?"},
        {"Un beso para ti.", "ˈum bˈeso pˌaɾa tˈi."},
        {"Hola, Diego.", "ˈola, djˈeɣo."},
        {"La ciudad de Madrid es grande", "la θjuðˈad ðe maðɾˈið ˈes ɣɾˈande"},
        {"El BBC y la ONU", "el βˌeβˌeθˈe i la ˈonu"},
        {"«Hola» dijo", "“ˈola” dˈixo"},
        {"A", "ˈa"},
        {"PP", "pˌepˈe"},
        {"TV", "tˌeˈuβe"},
        {"123 _ 45", ""},
        {"", ""},
        {"de, la", "dˈe, lˈa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpanishG2P::phonemize(c.input, DozuraZedLexicon::empty()), c.expected) << c.input;
    }
}

TEST(SpanishG2PTest, LexiconEntriesWinForStressedWordsOnly)
{
    DozuraZedLexicon lexicon;
    lexicon.lower = {{"méxico", "mˈexiko"}, {"de", "DE"}, {"bar", "bˈaɾ"}};
    lexicon.caseSensitive = {{"bar", "bˈaR"}, {"Bar", "never"}};
    // "de" before a word is unstressed and skips the lexicon; before a comma it is looked up.
    EXPECT_EQ(SpanishG2P::phonemize("México de", lexicon), "mˈexiko DE");
    EXPECT_EQ(SpanishG2P::phonemize("de México", lexicon), "de mˈexiko");
    // caseSensitive wins, but the looked-up text is lower case, so "Bar" never matches.
    EXPECT_EQ(SpanishG2P::phonemize("Bar", lexicon), "bˈaR");
    // Only the first phone of a lexicon entry follows the previous word: b after a vowel is β,
    // while the entry's own inner d stays.
    lexicon.lower = {{"boda", "bˈoda"}};
    EXPECT_EQ(SpanishG2P::phonemize("la boda", lexicon), "la βˈoda");
}

}  // namespace
}  // namespace vocalbrook
