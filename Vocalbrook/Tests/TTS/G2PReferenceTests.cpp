// The front ends beside independent references: espeak-ng's Spanish stress and French liaison,
// and ICU's Spanish spelled-out cardinals.
#include "Vocalbrook/TTS/DozuraZed/G2P/French/FrenchG2P.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/RomanceNumberNormalizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Spanish/SpanishG2P.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace vocalbrook {
namespace {

namespace vbt = vocalbrook::testing;

std::string espeakIpa(const std::string& voice, const std::string& text)
{
    const auto result = vbt::runCommand({"espeak-ng", "-v", voice, "--ipa", "-q", text});
    EXPECT_EQ(result.exitCode, 0) << "espeak-ng failed on " << text;
    std::string line = result.output;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    while (!line.empty() && line.front() == ' ') {
        line.erase(line.begin());
    }
    return line;
}

// Syllable nuclei (runs of vowel symbols) before the first primary mark; -1 without one.
int stressedNucleus(const std::string& phonemes)
{
    const std::u32string vowels = U"aeiouɛɔəIAWOɪʊ";
    int nuclei = 0;
    bool inVowel = false;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(phonemes);
    for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        const auto scalar = static_cast<char32_t>(unicode.char32At(i));
        if (scalar == U'ˈ') {
            return nuclei;
        }
        const bool vowel = vowels.find(scalar) != std::u32string::npos;
        if (vowel && !inVowel) {
            ++nuclei;
        }
        inVowel = vowel;
    }
    return -1;
}

TEST(G2PReferenceTest, SpanishStressAgreesWithEspeak)
{
    std::ifstream list(std::string(VOCALBROOK_TTS_TEST_DIR) + "/Fixtures/spanish_words.txt");
    std::vector<std::string> words;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && !line.starts_with('#')) {
            words.push_back(line);
        }
    }
    ASSERT_GE(words.size(), 250U);
    int agreeing = 0;
    for (const auto& word : words) {
        const std::string ours = SpanishG2P::phonemizeWord(word, SpanishG2P::Stress::primary);
        const std::string reference = espeakIpa("es", word);
        if (stressedNucleus(ours) == stressedNucleus(reference)) {
            ++agreeing;
        } else {
            std::cout << "stress differs: " << word << " ours " << ours << " espeak-ng " << reference << '\n';
        }
    }
    const double share = static_cast<double>(agreeing) / static_cast<double>(words.size());
    std::cout << "stressed syllable agrees on " << agreeing << " of " << words.size() << " words\n";
    EXPECT_GE(share, 0.95);
}

TEST(G2PReferenceTest, FrenchElisionLiaisonAndStressAgreeWithEspeak)
{
    // The lexicon is espeak-ng's own reading of each word alone.
    const std::vector<std::string> words = {"les", "amis", "ami", "petit", "enfant", "homme"};
    DozuraZedLexicon lexicon;
    for (const auto& word : words) {
        std::string reading = espeakIpa("fr", word);
        std::erase(reading, '-');  // espeak-ng marks a possible liaison with a hyphen
        lexicon.lower[word] = reading;
    }
    FrenchG2P g2p(lexicon, [](const std::string&) -> std::expected<std::optional<std::string>, DozuraZedError> {
        return std::nullopt;
    });
    for (const std::string phrase : {"les amis", "un ami", "petit enfant", "l'homme"}) {
        std::string reference = espeakIpa("fr", phrase);
        std::erase(reference, '-');  // espeak-ng marks the liaison consonant with a hyphen
        const auto ours = g2p.phonemize(phrase);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, reference) << phrase;
    }
}

// ICU writes "uno" where a number ends in one; ours always uses the short form before a noun.
std::string withShortOne(std::string text)
{
    if (text == "uno") {
        return "un";
    }
    if (text.ends_with(" uno")) {
        return text.substr(0, text.size() - 3) + "un";
    }
    if (text.ends_with("veintiuno")) {
        return text.substr(0, text.size() - 9) + "veintiún";
    }
    return text;
}

TEST(G2PReferenceTest, SpanishCardinalsAgreeWithIcu)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale("es"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    format.setDefaultRuleSet(icu::UnicodeString("%spellout-cardinal-masculine"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const icu::NumberFormat& numberFormat = format;
    std::mt19937_64 random(79);
    std::uniform_int_distribution<std::int64_t> below(0, 999999999);
    std::vector<std::int64_t> values = {0, 1, 21, 100, 101, 121, 1001, 21000, 100000, 21000000, 999999999};
    for (int i = 0; i < 2000; ++i) {
        values.push_back(below(random) >> (i % 30));  // every magnitude, not only nine digits
    }
    int divergences = 0;
    for (const auto value : values) {
        icu::UnicodeString spelled;
        numberFormat.format(static_cast<int64_t>(value), spelled);
        std::string reference;
        spelled.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x00AD)), icu::UnicodeString());  // soft hyphens
        spelled.toUTF8String(reference);
        const std::string ours = RomanceNumberNormalizer::spanish(value);
        if (ours != withShortOne(reference)) {
            ++divergences;
            std::cout << "divergence: " << value << " ours \"" << ours << "\" ICU \"" << reference << "\"\n";
        }
    }
    EXPECT_EQ(divergences, 0);
}

}  // namespace
}  // namespace vocalbrook
