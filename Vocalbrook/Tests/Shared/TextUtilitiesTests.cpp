#include <Vocalbrook/Shared/ASRConstants.h>
#include <Vocalbrook/Shared/Language.h>
#include <Vocalbrook/Shared/StringUtils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vocalbrook {
namespace {

TEST(ASRConstants, DerivedCounts)
{
    struct Case {
        std::int64_t samples;
        int frames;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{1280, 1}, Case{1281, 2}, Case{240000, 188}}) {
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(c.samples), c.frames) << c.samples;
    }
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
    EXPECT_EQ(ASRConstants::maxModelSamples,
              static_cast<int>(ASRConstants::maxDurationSeconds * ASRConstants::sampleRate));
}

TEST(ASRConstants, PunctuationTokensLoseOneLeadingMarker)
{
    const std::unordered_map<int, std::string> vocabulary = {
        {5, "\u2581."},        {6, "?"},    {7, "\u2581a"}, {8, " !"},   {9, "\u3002"}, {10, "\u2581"},
        {11, "\u2581\u2581."}, {12, "..."}, {13, "\uFF1F"}, {14, "  ?"},
    };
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{5, 6, 8, 9, 13}));
}

TEST(Language, CodesAndScripts)
{
    ASSERT_EQ(allLanguages().size(), 28u);
    EXPECT_EQ(allLanguages().front(), Language::english);
    EXPECT_EQ(allLanguages().back(), Language::greek);
    for (const Language language : allLanguages()) EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
    EXPECT_EQ(languageFromRawValue("sr"), Language::serbian);
    EXPECT_EQ(scriptOf(Language::serbian), Script::cyrillic);
    EXPECT_EQ(scriptOf(Language::greek), Script::greek);
    EXPECT_EQ(scriptOf(Language::maltese), Script::latin);
    EXPECT_EQ(languageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(languageFromRawValue("ja"), std::nullopt);
}

TEST(Language, ScriptMembership)
{
    struct Case {
        std::string text;
        Script script;
        bool written;
    };
    const std::vector<Case> cases = {
        {"hello, world 42", Script::latin, true},
        {"café Łódź", Script::latin, true},
        {"e\u0301", Script::latin, true},  // combining acute accent
        {"привет", Script::latin, false},
        {"привет", Script::cyrillic, true},
        {"dom", Script::cyrillic, false},  // Latin letters
        {"123,", Script::cyrillic, true},
        {"\u03BA\u03B1\u03BB\u03B7", Script::greek, true},
        {"\u1F00", Script::greek, true},  // Greek Extended
        {"abc", Script::greek, false},
        {"tab\there", Script::latin, false},  // control characters belong to no script
        {"\x80", Script::latin, false},  // malformed UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(isWritten(c.text, c.script), c.written) << c.text << " " << c.script;
}

TEST(TokenLanguageFilter, PicksTheLikeliestTokenOfTheScript)
{
    const std::unordered_map<int, std::string> vocabulary = {
        {1, "\u2581привет"}, {2, "\u2581hello"}, {3, "\u2581"}, {4, "\u2581dom"}, {5, "\u2581123,"},
    };
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<float> logits;
        Script script;
        std::optional<int> pick;
        float probability;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"Latin skips the Cyrillic word", {1, 2}, {3.0f, 1.0f}, Script::latin, 2, 0.11920292f},
        {"Cyrillic takes it", {1, 2}, {3.0f, 1.0f}, Script::cyrillic, 1, 0.88079708f},
        {"a bare word marker fits every script", {3}, {0.0f}, Script::greek, 3, 1.0f},
        {"digits and signs fit Cyrillic", {4, 5}, {2.0f, 1.0f}, Script::cyrillic, 5, 0.26894142f},
        {"equal logits: the earlier wins", {2, 4}, {1.0f, 1.0f}, Script::latin, 2, 0.5f},
        {"unknown ids are skipped", {99, 2}, {5.0f, 0.0f}, Script::latin, 2, 0.0066928509f},
        {"nothing qualifies", {1}, {1.0f}, Script::latin, std::nullopt, 0.0f},
        {"only the shorter list counts", {2, 1}, {1.0f}, Script::latin, 2, 1.0f},
        {"an infinite logit gives probability 0", {2, 4}, {inf, 1.0f}, Script::latin, 2, 0.0f},
        {"one minus infinity adds nothing", {2, 4}, {1.0f, -inf}, Script::latin, 2, 1.0f},
        {"all minus infinity", {2, 4}, {-inf, -inf}, Script::latin, 2, 0.0f},
        {"empty", {}, {}, Script::latin, std::nullopt, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picked = TokenLanguageFilter::filterTopK(c.ids, c.logits, vocabulary, c.script);
        ASSERT_EQ(picked.has_value(), c.pick.has_value());
        if (!picked) continue;
        EXPECT_EQ(picked->tokenId, *c.pick);
        EXPECT_NEAR(picked->probability, c.probability, 1e-6f);
    }
}

TEST(StringUtils, EditDistance)
{
    struct Case {
        std::string first;
        std::string second;
        std::size_t distance;
    };
    const std::vector<Case> cases = {
        {"saturday", "sunday", 3},
        {"", "abc", 3},
        {"abc", "", 3},
        {"ab", "ba", 2},
        {"\u00E9", "e\u0301", 0},  // canonically equivalent
        {"\U0001F44D\U0001F3FD", "\U0001F44D", 1},  // one user-perceived character against another
        {"na\u00EFve", "naive", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(StringUtils::levenshteinDistance(c.first, c.second), c.distance) << c.first;
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1u);
    EXPECT_EQ(StringUtils::canonicalCharacters("e\u0301x").size(), 2u);
}

}  // namespace
}  // namespace vocalbrook
