#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vocalbrook {
namespace {

namespace N = LuxTtsEnglishNormalizer;

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(LuxTtsEnglishNormalizerTest, WholeTextsThroughEveryRule)
{
    const TextCase cases[] = {
        // Abbreviations: case-insensitive, whole words only, the full stop stays.
        {"Dr. Smith and co.", "doctor. Smith and company."},
        {"Mr. Smith", "mister. Smith"},
        {"Mrs Jones and Drs Who", "misess Jones and doctors Who"},
        {"St. Louis, Capt. Hook, Lt. Dan, etc.", "saint. Louis, captain. Hook, lieutenant. Dan, et cetera."},
        {"BTW the Ltd is in Ft Knox", "by the way the limited is in fort Knox"},
        {"Jr, Maj, Gen, Rev, Hon, Sgt, Esq, Col", "junior, major, general, reverend, honorable, sergeant, esquire, colonel"},
        {"most mrsx drive", "most mrsx drive"},
        // Ordinals are not the "st" abbreviation: no word boundary inside "1st".
        {"1st", " first "},
        {"2nd", " second "},
        {"100th", " one hundredth "},
        {"the 21st and 23rd", "the  twenty-first  and  twenty-third "},
        // Dollars before decimals; a trailing full stop is not part of the amount.
        {"It costs $0.", "It costs  zero dollars ."},
        {"$1.00", "  one  dollar "},
        {"$3.50", "  three  dollars,  fifty  cents "},
        {"$1.5", "  one  dollar,  five  cents "},
        {"$0.01", "  one  cent "},
        {"$1,000", "  one thousand  dollars "},
        // Pounds are always plural and take no decimals.
        {"£1", " one  pounds"},
        {"£2.50", " two  pounds. fifty "},
        // Years and plain numbers.
        {"In 1999 and 2000 and 2008", "In  nineteen ninety-nine  and  two thousand  and  two thousand eight "},
        {"1000", " one thousand "},
        {"3000", " three thousand "},
        {"Room 101", "Room  one hundred one "},
        {"1,000,000", " one million "},
        {"3,4", " thirty-four "},
        {"99999999999999999999", " zero "},
        {"99999999999999999999th", "  zero th "},
        // Fractions, decimals and percentages.
        {"1/2", " one half "},
        {"1/4", " one quarter "},
        {"3/4", " three quarters "},
        {"3/2", " three halves "},
        {"5/8", " five eighth "},
        {"2/3", " two third "},
        {"1/10", " one tenth "},
        {"3.50", " three  point  fifty "},
        {"3.5%", " three  point  five  percent"},
        {"50%", " fifty  percent"},
        // Punctuation folding.
        {"...", "\u2026"},
        {"don\u2019t", "don't"},
        {"\u2018a\u2019 \u201Cb\u201D", "'a' \"b\""},
        {"\u4F60\uFF0C\u4E16\u3002\uFF01\uFF1F\uFF1B\uFF1A\u3001", "\u4F60,\u4E16.!?;:,"},
        {"a\u22EFb\u00B7\u00B7\u00B7c\u30FB\u30FB\u30FBd", "a\u2026b\u2026c\u2026d"},
        {"a\u00B7\u00B7b", "a\u00B7\u00B7b"},
        // Nothing to do.
        {"", ""},
        {"Hello there, world!  Twice   spaced.", "Hello there, world!  Twice   spaced."},
    };
    for (const auto& c : cases) EXPECT_EQ(N::normalize(c.input), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizerTest, CardinalWords)
{
    const struct {
        std::int64_t n;
        const char* words;
    } cases[] = {
        {0, "zero"},
        {19, "nineteen"},
        {20, "twenty"},
        {42, "forty-two"},
        {100, "one hundred"},
        {305, "three hundred five"},
        {999, "nine hundred ninety-nine"},
        {1000, "one thousand"},
        {1234, "one thousand, two hundred thirty-four"},
        {2'500'000, "two million, five hundred thousand"},
        {1'000'000'001, "one billion, one"},
        {1'000'000'000'000'000, "one thousand trillion"},
        {-7, "minus seven"},
    };
    for (const auto& c : cases) EXPECT_EQ(N::cardinalWords(c.n), c.words) << c.n;

    const std::string smallest = N::cardinalWords(std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(smallest.starts_with("minus nine million, two hundred twenty-three thousand")) << smallest;
    EXPECT_TRUE(smallest.ends_with("eight hundred eight")) << smallest;
}

TEST(LuxTtsEnglishNormalizerTest, OrdinalsChangeOnlyTheLastWord)
{
    const TextCase ordinalized[] = {
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"},
        {"twenty", "twentieth"}, {"four", "fourth"}, {"hundred", "hundredth"}, {"zero", "zeroth"},
        {"twenty-one", "twenty-first"}, {"one hundred one", "one hundred first"},
        {"one thousand, two hundred thirty-four", "one thousand, two hundred thirty-fourth"},
    };
    for (const auto& c : ordinalized) EXPECT_EQ(N::ordinalize(c.input), c.expected) << c.input;

    const TextCase ordinals[] = {
        {"21st", "twenty-first"}, {"101st", "one hundred first"}, {"12th", "twelfth"},
        {"0th", "zeroth"}, {"th", "th"}, {"99999999999999999999th", "99999999999999999999th"},
    };
    for (const auto& c : ordinals) EXPECT_EQ(N::ordinalWords(c.input), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizerTest, NumbersBetweenOneThousandAndThreeThousandReadAsYears)
{
    const struct {
        std::int64_t n;
        const char* words;
    } cases[] = {
        {1000, " one thousand "},
        {1001, " ten oh one "},
        {1234, " twelve thirty-four "},
        {1900, " nineteen hundred "},
        {1905, " nineteen oh five "},
        {1984, " nineteen eighty-four "},
        {2000, " two thousand "},
        {2005, " two thousand five "},
        {2009, " two thousand nine "},
        {2010, " twenty ten "},
        {2024, " twenty twenty-four "},
        {2999, " twenty-nine ninety-nine "},
        {3000, " three thousand "},
        {12345, " twelve thousand, three hundred forty-five "},
        {7, " seven "},
    };
    for (const auto& c : cases) EXPECT_EQ(N::expandNumber(c.n), c.words) << c.n;
}

TEST(LuxTtsEnglishNormalizerTest, DollarAmountsAndFractions)
{
    const TextCase dollars[] = {
        {"3.50", " 3 dollars, 50 cents "},
        {"1", " 1 dollar "},
        {"0.01", " 1 cent "},
        {"1.01", " 1 dollar, 1 cent "},
        {"0", " zero dollars "},
        {".5", " 5 cents "},
        {"1.2.3", " 1.2.3 dollars "},
        {",5", " zero dollars "},
        {"99999999999999999999.5", " 5 cents "},
    };
    for (const auto& c : dollars) EXPECT_EQ(N::expandDollars(c.input), c.expected) << c.input;

    EXPECT_EQ(N::expandFraction(1, 2), " one half ");
    EXPECT_EQ(N::expandFraction(1, 4), " one quarter ");
    EXPECT_EQ(N::expandFraction(7, 4), " seven quarters ");
    EXPECT_EQ(N::expandFraction(5, 2), " five halves ");
    EXPECT_EQ(N::expandFraction(1, 3), " one third ");
    EXPECT_EQ(N::expandFraction(3, 21), " three twenty-first ");
    EXPECT_EQ(N::expandFraction(0, 1), " zero first ");
}

}  // namespace
}  // namespace vocalbrook
