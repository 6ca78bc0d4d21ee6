#include "Vocalbrook/TTS/DozuraZed/G2P/English/EnglishTextNormalizer.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

struct NormalizeCase {
    const char* input;
    const char* expected;
};

void expectNormalized(std::initializer_list<NormalizeCase> cases)
{
    for (const auto& c : cases) EXPECT_EQ(EnglishTextNormalizer::normalize(c.input), c.expected) << c.input;
}

TEST(EnglishTextNormalizerTest, TextWithoutNumbersIsUnchanged)
{
    expectNormalized({
        {"", ""},
        {"Hello, world: fine. a.m. pm", "Hello, world: fine. a.m. pm"},
        {"caf\u00E9 \xFF bytes", "caf\u00E9 \xFF bytes"},
    });
}

TEST(EnglishTextNormalizerTest, ClockTimesWithMeridiem)
{
    expectNormalized({
        {"at 10:30 pm", "at ten thirty p m"},
        {"at 10:30 p.m. today", "at ten thirty p m today"},
        {"at 10:30PM", "at ten thirty p m"},
        {"9:05 a.m", "nine oh five a m"},
        {"12:00 am", "twelve o'clock a m"},
        {"13:30 pm", "13:30 pm"},
        {"10:30", "10:30"},
        {"10:30 pmx", "10:30 pmx"},
    });
}

TEST(EnglishTextNormalizerTest, Decades)
{
    expectNormalized({
        {"the 1990s", "the nineteen nineties"},
        {"the 2000s", "the two thousands"},
        {"the '80s", "the eighties"},
        {"the 1995s", "the 1995s"},
        {"the 00s", "the 00s"},
    });
}

TEST(EnglishTextNormalizerTest, DecimalsOrdinalsAndLeadingZeros)
{
    expectNormalized({
        {"pi is 3.14", "pi is three point one four"},
        {"21st 22nd 23rd", "twenty first twenty second twenty third"},
        {"11th 12th 13th", "eleventh twelfth thirteenth"},
        {"the 113th", "the one hundred thirteenth"},
        {"the 21th and 1nd", "the 21th and 1nd"},
        {"agent 007", "agent zero zero seven"},
        {"0123", "zero one two three"},
    });
}

TEST(EnglishTextNormalizerTest, YearsAndCardinals)
{
    expectNormalized({
        {"in 1999", "in nineteen ninety nine"},
        {"in 2024", "in twenty twenty four"},
        {"in 1000", "in ten hundred"},
        {"about 2100", "about two thousand one hundred"},
        {"12/25/2023", "twelve/twenty five/twenty twenty three"},
        {"42 apples", "forty two apples"},
        {"1,000 people", "1,000 people"},
        {"mp3 and 3d", "mp3 and 3d"},
        {"version 1.2.3", "version 1.2.3"},
    });
}

}  // namespace
}  // namespace vocalbrook
