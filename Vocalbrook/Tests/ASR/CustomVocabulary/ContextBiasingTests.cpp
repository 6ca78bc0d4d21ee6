#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

using namespace vocalbrook;
namespace CBC = vocalbrook::ContextBiasingConstants;

namespace {

// Sets a variable for the life of the guard and restores the former state.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : m_name(name)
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
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace

TEST(ContextBiasing, VocabularySizeTiers)
{
    const struct {
        int terms;
        float floor;
    } cases[] = {{0, 0.50f}, {10, 0.50f}, {11, 0.55f}, {100, 0.55f}, {101, 0.60f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terms);
        EXPECT_EQ(CBC::rescorerConfig(c.terms), (CBC::VocabSizeConfig{c.floor, 4.5f}));
    }
}

TEST(ContextBiasing, EnvironmentOverridesParseStrictly)
{
    const struct {
        std::optional<std::string> value;
        int pivot;
    } pivots[] = {{"4", 4}, {"+4", 4}, {"-3", -3}, {"4.0", 1}, {" 4", 1}, {"4 ", 1}, {"", 1}, {std::nullopt, 1},
                  {"99999999999999999999", 1}};
    for (const auto& c : pivots) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        const ScopedEnvironment env("BROOK_CBW_TAPER_PIVOT", c.value);
        EXPECT_EQ(CBC::defaultShortTermCbwTaperPivot(), c.pivot);
    }

    const struct {
        std::optional<std::string> value;
        float exponent;
    } exponents[] = {{"1.5", 1.5f}, {"1e0", 1.0f}, {"0x1p1", 2.0f}, {" 1.5", 2.0f}, {"1.5 ", 2.0f}, {"", 2.0f},
                     {"abc", 2.0f}, {std::nullopt, 2.0f}};
    for (const auto& c : exponents) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        const ScopedEnvironment env("BROOK_CBW_TAPER_EXP", c.value);
        EXPECT_EQ(CBC::defaultShortTermCbwTaperExponent(), c.exponent);
    }
    EXPECT_TRUE(std::isinf(*CBC::parseCFloat("inf")));
    EXPECT_TRUE(std::isnan(*CBC::parseCFloat("nan")));

    const struct {
        std::optional<std::string> value;
        bool enabled;
    } switches[] = {{"OFF", false}, {"No", false}, {"0", false}, {"false", false}, {"YES", true}, {"on", true},
                    {"disabled", true}, {"", true}, {std::nullopt, true}};
    for (const auto& c : switches) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        const ScopedEnvironment env("BROOK_SPOTTER_RESCUE", c.value);
        EXPECT_EQ(CBC::defaultSpotterRescueEnabled(), c.enabled);
    }

    const ScopedEnvironment env("BROOK_SPOTTER_MIN_SIM", "0.4");
    EXPECT_FLOAT_EQ(CBC::defaultSpotterRescueMinSimilarity(), 0.4f);
}

TEST(ContextBiasing, AdaptiveBoostGrowsWithLongTermsAndTapersShortOnes)
{
    const VocabularyRescorer::Config defaults{true, 3, 1, 2.0f, 0.0f, 0.0f, true};
    const struct {
        int tokens;
        float factor;
    } growth[] = {{0, 1.0f}, {3, 1.0f}, {4, 1.1245112f}, {6, 1.3f}, {12, 1.6f}};
    for (const auto& c : growth) {
        SCOPED_TRACE(c.tokens);
        EXPECT_NEAR(defaults.adaptiveCbw(2.0f, c.tokens), 2.0f * c.factor, 1e-5f);
    }

    const VocabularyRescorer::Config tapered{true, 3, 4, 2.0f, 0.0f, 0.0f, true};
    EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4.0f, 0), 4.0f / 16.0f);
    EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4.0f, 1), 4.0f / 16.0f);
    EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4.0f, 2), 4.0f / 4.0f);
    EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4.0f, 4), 4.0f * (1.0f + 0.3f * std::log2(4.0f / 3.0f)));

    const VocabularyRescorer::Config off{false, 3, 4, 2.0f, 0.0f, 0.0f, true};
    for (int tokens : {0, 1, 6, 12}) EXPECT_EQ(off.adaptiveCbw(4.0f, tokens), 4.0f);
}
