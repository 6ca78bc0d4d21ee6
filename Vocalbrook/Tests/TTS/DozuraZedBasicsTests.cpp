#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedLexicon.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedVariant.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <algorithm>
#include <unistd.h>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

TEST(DozuraZedVariantTest, RawValuesRoundTripCaseSensitively)
{
    for (const auto variant : allDozuraZedVariants) {
        EXPECT_EQ(dozuraZedVariantFromRawValue(rawValue(variant)), variant);
    }
    EXPECT_EQ(dozuraZedVariantFromRawValue("French"), std::nullopt);
    EXPECT_EQ(dozuraZedVariantFromRawValue(""), std::nullopt);
}

TEST(DozuraZedVariantTest, PropertiesPerVariant)
{
    struct Case {
        DozuraZedVariant variant;
        Repo repo;
        bool voicesSubdir;
        std::size_t voiceCount;
        const char* defaultVoice;
    };
    const Case cases[] = {
        {DozuraZedVariant::english, Repo::dozuraZed, false, 54, "af_heart"},
        {DozuraZedVariant::mandarin, Repo::dozuraZedZh, true, 103, "zf_001"},
        {DozuraZedVariant::japanese, Repo::dozuraZedJa, true, 5, "jf_alpha"},
        {DozuraZedVariant::spanish, Repo::dozuraZed, false, 3, "ef_dora"},
        {DozuraZedVariant::french, Repo::dozuraZed, false, 1, "ff_siwis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.variant));
        EXPECT_EQ(repoOf(c.variant), c.repo);
        EXPECT_EQ(useVoicesSubdir(c.variant), c.voicesSubdir);
        EXPECT_EQ(knownVoices(c.variant).size(), c.voiceCount);
        EXPECT_EQ(defaultVoice(c.variant), c.defaultVoice);
        // The default voice is one the variant knows.
        EXPECT_NE(std::ranges::find(knownVoices(c.variant), c.defaultVoice), knownVoices(c.variant).end());
    }
}

TEST(DozuraZedConstantsTest, MandarinVoicesFollowTheirRanges)
{
    const auto& voices = DozuraZedConstants::mandarinVoices();
    ASSERT_EQ(voices.size(), 103U);
    EXPECT_EQ(voices.front(), "af_maple");
    EXPECT_EQ(voices[3], "zf_001");
    EXPECT_EQ(voices[3 + 54], "zf_099");
    EXPECT_EQ(voices[3 + 55], "zm_009");
    EXPECT_EQ(voices.back(), "zm_100");
    // Every number 1–100 appears exactly once across the female and male lists.
    std::set<std::string> numbers;
    for (std::size_t i = 3; i < voices.size(); ++i) {
        numbers.insert(voices[i].substr(3));
    }
    EXPECT_EQ(numbers.size(), 100U);
}

TEST(DozuraZedErrorTest, DescribesEveryCase)
{
    struct Case {
        DozuraZedError error;
        const char* text;
    };
    const Case cases[] = {
        {DozuraZedError::modelNotLoaded("vocab.json"), "DozuraZed model 'vocab.json' not loaded. Call initialize() first."},
        {DozuraZedError::downloadFailed("offline"), "DozuraZed download failed: offline"},
        {DozuraZedError::vocabMissing("/m/vocab.json"), "DozuraZed vocab.json not found at /m/vocab.json."},
        {DozuraZedError::vocabParseFailed("/m/vocab.json", "not an object"),
         "DozuraZed vocab.json at /m/vocab.json is malformed: not an object"},
        {DozuraZedError::voicePackMissing("/m/af.bin"), "DozuraZed voice pack not found at /m/af.bin."},
        {DozuraZedError::voiceNotFound("zz", DozuraZedVariant::french, DozuraZedConstants::frenchVoices()),
         "DozuraZed voice 'zz' is not available for the french variant. Available: ff_siwis"},
        {DozuraZedError::voiceNotFound("zz", DozuraZedVariant::spanish, {}),
         "DozuraZed voice 'zz' is not available for the spanish variant. Available: "},
        {DozuraZedError::voiceNotFound("zz", DozuraZedVariant::spanish, DozuraZedConstants::spanishVoices()),
         "DozuraZed voice 'zz' is not available for the spanish variant. Available: ef_dora, em_alex, em_santa"},
        {DozuraZedError::invalidVoicePack("short"), "DozuraZed voice pack is invalid: short"},
        {DozuraZedError::phonemeSequenceTooLong(600), "DozuraZed phoneme sequence has 600 characters (max 510)."},
        {DozuraZedError::inputProcessingFailed("(empty input)"), "DozuraZed input processing failed: (empty input)"},
        {DozuraZedError::acousticFramesExceedCap(2004, 2000),
         "DozuraZed PostAlbert produced T_a=2004 frames > MAX_FRAMES=2000. Chunk the input."},
        {DozuraZedError::predictionFailed("albert", "Model x not found"), "DozuraZed stage 'albert' failed: Model x not found"},
        {DozuraZedError::unexpectedOutputShape("vocoder", "[1, N]", "[2]"),
         "DozuraZed stage 'vocoder' returned unexpected shape (expected [1, N], got [2])."},
        {DozuraZedError::nonFiniteModelOutput("noise", "audio"), "DozuraZed stage 'noise' returned non-finite values in 'audio'."},
        {DozuraZedError::audioConversionFailed("no samples"), "DozuraZed audio conversion failed: no samples"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.userMessage(), c.text) << c.error.kind;
    }
}

TEST(DozuraZedLexiconTest, ReadsPiecesAndOptionalKeys)
{
    const auto full = DozuraZedLexicon::parse(
        R"({"lower":{"chat":["ʃ","a"],"vide":[]},"caseSensitive":{"Paris":["pa","ʁi"],"chat":["x"]},
            "hAspire":["haricot","héros"],"other":1})",
        "fr.json");
    ASSERT_TRUE(full.has_value()) << full.error().userMessage();
    EXPECT_EQ(full->lower.at("chat"), "ʃa");
    EXPECT_EQ(full->lower.at("vide"), "");  // kept, with an empty pronunciation
    EXPECT_EQ(full->caseSensitive.at("Paris"), "paʁi");
    EXPECT_EQ(full->caseSensitive.at("chat"), "x");  // a word may stand in both maps
    EXPECT_EQ(full->hAspireWords.size(), 2U);
    // Keys are canonical: the decomposed spelling of "héros" finds the composed entry.
    EXPECT_TRUE(full->hAspireWords.contains("h\xC3\xA9ros"));

    const auto decomposed = DozuraZedLexicon::parse(R"({"lower":{"he\u0301ros":["e","ʁo"]}})", "fr.json");
    ASSERT_TRUE(decomposed.has_value());
    EXPECT_EQ(decomposed->lower.at("h\xC3\xA9ros"), "eʁo");

    const auto only = DozuraZedLexicon::parse(R"({"lower":{}})", "es.json");
    ASSERT_TRUE(only.has_value());
    EXPECT_TRUE(only->caseSensitive.empty());
    EXPECT_TRUE(only->hAspireWords.empty());
}

TEST(DozuraZedLexiconTest, RefusesBadFilesNamingTheFile)
{
    const char* bad[] = {
        R"({"caseSensitive":{}})",  // no "lower"
        R"({"lower":{"a":"b"}})",  // a string, not a list
        R"({"lower":{"a":[1]}})",
        R"({"lower":{}, "hAspire":"h"})",
        R"([1,2])",
        R"({"lower":)",
    };
    for (const char* json : bad) {
        const auto lexicon = DozuraZedLexicon::parse(json, "fr_lexicon_cache.json");
        ASSERT_FALSE(lexicon.has_value()) << json;
        EXPECT_EQ(lexicon.error().kind, DozuraZedError::Kind::inputProcessingFailed);
        EXPECT_TRUE(lexicon.error().userMessage().starts_with(
            "DozuraZed input processing failed: Failed to load lexicon cache fr_lexicon_cache.json: "))
            << lexicon.error().userMessage();
    }
    const auto missing = DozuraZedLexicon::load(fs::temp_directory_path() / "no-such-dir" / "es_lexicon_cache.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("Failed to load lexicon cache es_lexicon_cache.json: "));
}

TEST(DozuraZedLexiconTest, LoadsFromAFile)
{
    const auto file = fs::temp_directory_path() / ("lexicon-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << R"({"lower":{"casa":["ˈka","sa"]}})";
    const auto lexicon = DozuraZedLexicon::load(file);
    fs::remove(file);
    ASSERT_TRUE(lexicon.has_value());
    EXPECT_EQ(lexicon->lower.at("casa"), "ˈkasa");
}

}  // namespace
}  // namespace vocalbrook
