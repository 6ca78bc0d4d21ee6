#include "Vocalbrook/TTS/DozuraZed/G2P/French/FrenchPhonology.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

namespace fp = FrenchPhonology;

TEST(FrenchPhonologyTest, StressGoesBeforeTheLastFullVowel)
{
    EXPECT_EQ(fp::addStress("ply", fp::Stress::primary), "plˈy");
    EXPECT_EQ(fp::addStress("ʒə", fp::Stress::primary), "ʒˈə");  // no other vowel
    EXPECT_EQ(fp::addStress("kɔ̃tə", fp::Stress::secondary), "kˌɔ̃tə");  // never on a final schwa
    EXPECT_EQ(fp::addStress("pst", fp::Stress::primary), "pst");
    EXPECT_EQ(fp::addStress("ami", fp::Stress::unstressed), "ami");
    EXPECT_EQ(fp::stripStress("ˌɛsˈɛf"), "ɛsɛf");
    EXPECT_TRUE(fp::startsWithVowel("ˈami"));
    EXPECT_TRUE(fp::startsWithVowel("wazo"));
    EXPECT_FALSE(fp::startsWithVowel("ˈ"));
    EXPECT_FALSE(fp::startsWithVowel("tu"));
}

TEST(FrenchPhonologyTest, MapsGeneralIpaIntoTheModelAlphabet)
{
    struct MapCase {
        const char* ipa;
        const char* word;
        const char* expected;
    };
    const MapCase cases[] = {
        {"pti", "petit", "pəti"},  // restored schwa
        {"pʁəmje", "premier", "pʁəmje"},  // second letter not e
        {"bel", "belle", "bɛl"},  // open e before a doubled consonant; no schwa (doubled)
        {"tɛʁe", "terre", "tɛʁe"},
        {"ɔptəniʁ", "obtenir", "ɔbtəniʁ"},  // voiced b; ɔ stays in a closed syllable
        {"ɔtɛl", "hôtel", "otɛl"},  // open syllable before the stress
        {"pɔmje", "pommier", "pɔmje"},  // written double consonant after o
        {"ʼaʁiko", "haricot", "aʁiko"},
        {"gato", "gâteau", "ɡato"},
        {"ɥit", "huit", "yit"},
        {"aɲo", "agneau", "anjo"},
        {"kampaɲ", "campagne", "kampanj"},
        {"liɲ", "ligne", "liɲ"},
        {"tʁijɔ̃f", "triomphe", "tʁiɔ̃f"},
        {"kot", "côte", "koːt"},
        {"nœtʁ", "neutre", "nøtʁ"},
        {"sœʁ", "sœur", "sœʁ"},
        {"samədi", "samedi", "samdi"},
        {"pti", "", "pti"},  // no written form: no repairs that need one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fp::mapToEspeak(c.ipa, c.word), c.expected) << c.word;
    }
}

TEST(FrenchPhonologyTest, LiaisonConsonants)
{
    struct LiaisonCase {
        const char* word;
        const char* phonemes;
        const char* expected;
    };
    const LiaisonCase cases[] = {
        {"les", "le", "lez"},     {"paris", "paʁi", "paʁi"}, {"six", "sis", "siz"},
        {"un", "œ̃", "œ̃n"},       {"petit", "pəti", "pətit"}, {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
        {"neuf", "nœf", "nœv"},   {"trop", "tʁo", "tʁop"},   {"l'un", "lœ̃", "lœ̃n"},
        {"mangent", "mɑ̃ʒ", "mɑ̃ʒt"}, {"chose", "ʃoz", "ʃoz"}, {"ses", "se", "sez"},
        {"vous", "vu", "vuz"},    {"bon", "bɔ̃", "bɔ̃n"},     {"lapin", "lapɛ̃", "lapɛ̃"},
        {"", "x", "x"},           {"les", "ˈ", "ˈ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fp::applyLiaison(c.word, c.phonemes), c.expected) << c.word;
    }
}

TEST(FrenchPhonologyTest, TokensKeepElisionsCompoundsAndSpacing)
{
    using T = fp::Token;
    EXPECT_EQ(fp::tokenize("l'homme"), (std::vector<T>{{"l'homme", true, false}}));
    EXPECT_EQ(fp::tokenize("l' homme"), (std::vector<T>{{"l'", true, false}, {"homme", true, true}}));
    EXPECT_EQ(fp::tokenize("va-t-il ?"), (std::vector<T>{{"va-t-il", true, false}, {"?", false, true}}));
    EXPECT_EQ(fp::tokenize("a 12 b_c"), (std::vector<T>{{"a", true, false}, {"b", true, true}, {"c", true, false}}));
    EXPECT_EQ(fp::tokenize("x- y"), (std::vector<T>{{"x", true, false}, {"-", false, false}, {"y", true, true}}));
}

TEST(FrenchPhonologyTest, AcronymsAreSpelledWithTheirStress)
{
    struct AcronymCase {
        const char* text;
        bool spelled;
    };
    const AcronymCase cases[] = {{"SNCF", true}, {"ONU", false}, {"A", false}, {"Y", false}, {"B", true},
                                 {"BCDFGH", false}, {"Sncf", false}, {"TGV", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(fp::isSpelledAcronym(c.text), c.spelled) << c.text;
    }
    EXPECT_EQ(fp::spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(fp::spell("b"), "bˈe");
    EXPECT_EQ(fp::spell("-"), "");
}

TEST(FrenchPhonologyTest, JoinCarriesTheSpaceOfASkippedItem)
{
    EXPECT_EQ(fp::join({{true, "a", false}, {true, "", true}, {false, ",", false}}), "a ,");
    EXPECT_EQ(fp::join({{true, "a", false}, {true, "b", false}, {false, ".", false}}), "a b.");
    EXPECT_EQ(fp::join({{true, "", true}, {true, "a", true}}), "a");
}

}  // namespace
}  // namespace vocalbrook
