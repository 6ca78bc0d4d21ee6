#include "Vocalbrook/TTS/SSML/SayAsInterpreter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vocalbrook {
namespace {

struct ReadingCase {
    const char* kind;
    const char* content;
    const char* expected;
    std::optional<std::string> format = std::nullopt;
};

void expectReadings(std::initializer_list<ReadingCase> cases)
{
    for (const auto& c : cases) {
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.kind, c.format), c.expected)
            << c.kind << " of '" << c.content << "'" << (c.format ? " as " + *c.format : "");
    }
}

TEST(SayAsInterpreterTest, KindIsTrimmedAndCaseFreeButOtherwiseExact)
{
    expectReadings({
        {" Cardinal ", "42", "forty-two"},
        {"\tCARDINAL\u00A0", " 42 ", "forty-two"},
        {"number", "7", "seven"},
        {"cardinals", " 42 ", " 42 "},
        {"", " x ", " x "},
    });
}

TEST(SayAsInterpreterTest, Cardinals)
{
    expectReadings({
        {"cardinal", "-42", "minus forty-two"},
        {"cardinal", "105", "one hundred five"},
        {"cardinal", "1,234", "one thousand two hundred thirty-four"},
        {"cardinal", "0", "zero"},
        {"cardinal", "12-34", "12-34"},
        {"cardinal", "99999999999999999999", "99999999999999999999"},
        {"cardinal", "abc", "abc"},
        {"cardinal", " 5 ", "five"},
    });
}

// A decimal point is read, not dropped: "3.5" is not thirty-five.
TEST(SayAsInterpreterTest, CardinalReadsADecimalPoint)
{
    expectReadings({
        {"cardinal", "3.5", "three point five"},
        {"cardinal", "3.05", "three point zero five"},
        {"cardinal", "1,234.5", "one thousand two hundred thirty-four point five"},
        {"cardinal", "-0.5", "minus zero point five"},
        {"cardinal", "-2.25", "minus two point two five"},
        {"cardinal", ".5", "zero point five"},
        {"cardinal", "1.2.3", "one hundred twenty-three"},
        {"cardinal", "5.", "five"},
    });
}

TEST(SayAsInterpreterTest, Ordinals)
{
    expectReadings({
        {"ordinal", "1", "first"},
        {"ordinal", "12", "twelfth"},
        {"ordinal", "21", "twenty-first"},
        {"ordinal", "22", "twenty-second"},
        {"ordinal", "23", "twenty-third"},
        {"ordinal", "25", "twenty-fifth"},
        {"ordinal", "28", "twenty-eighth"},
        {"ordinal", "29", "twenty-ninth"},
        {"ordinal", "40", "fortieth"},
        {"ordinal", "90", "ninetieth"},
        {"ordinal", "100", "one hundredth"},
        {"ordinal", "112", "one hundred twelfth"},
        {"ordinal", "113", "one hundred thirteenth"},
        {"ordinal", "1011", "one thousand eleventh"},
        {"ordinal", "0", "zeroth"},
        {"ordinal", "24", "twenty-fourth"},
        {"ordinal", "-3", "third"},
        {"ordinal", "x", "x"},
    });
}

TEST(SayAsInterpreterTest, Years)
{
    expectReadings({
        {"year", "999", "nine hundred ninety-nine"},
        {"year", "10000", "ten thousand"},
        {"year", "2000", "two thousand"},
        {"year", "2100", "twenty-one hundred"},
        {"year", "1900", "nineteen hundred"},
        {"year", "2005", "two thousand five"},
        {"year", "2010", "twenty ten"},
        {"year", "1984", "nineteen eighty-four"},
        {"year", "1905", "nineteen oh five"},
        {"year", "in 1999", "nineteen ninety-nine"},
        {"year", " soon ", " soon "},
    });
}

TEST(SayAsInterpreterTest, DigitsCharactersAndTelephone)
{
    expectReadings({
        {"digits", "2024", "two zero two four"},
        {"digits", "12-34", "one two three four"},
        {"digits", "", ""},
        {"characters", "ABC", "A B C"},
        {"spell-out", "e\u0301t", "e\u0301 t"},
        {"telephone", "+1 (555) 010-9999", "one five five five zero one zero nine nine nine nine"},
    });
}

TEST(SayAsInterpreterTest, Dates)
{
    expectReadings({
        {"date", "12/25/2023", "December twenty-fifth twenty twenty-three"},
        {"date", "25/12/2023", "twenty-fifth December twenty twenty-three", "dmy"},
        {"date", "2023-12-25", "twenty twenty-three December twenty-fifth", "YMD"},
        {"date", "3/4", "March fourth", "md"},
        {"date", "3/4", "third April", "dm"},
        {"date", "12/25/2023", "December twenty-fifth twenty twenty-three", "unknown"},
        {"date", "13/01/2020", "13/01/2020"},
        {"date", "2023", "2023"},
        {"date", "2023", "twenty twenty-three", "y"},
        {"date", "7", "July", "m"},
        {"date", "none", "none"},
    });
}

TEST(SayAsInterpreterTest, TimesAndDurations)
{
    expectReadings({
        {"time", "12:00", "twelve o'clock"},
        {"time", "3:05", "three oh five"},
        {"time", "10:30", "ten thirty"},
        {"time", "10:30:15", "ten thirty"},
        {"time", "7", "7"},
        {"time", "7:", "7:"},
        {"time", "5'30\"", "five minutes thirty seconds"},
        {"time", "1'", "one minute"},
        {"time", "1\"", "one second"},
        {"time", "0'0\"", "0'0\""},
    });
}

TEST(SayAsInterpreterTest, Fractions)
{
    expectReadings({
        {"fraction", "1/2", "one half"},
        {"fraction", "3/4", "three quarters"},
        {"fraction", "1/3", "one third"},
        {"fraction", "2/3", "two thirds"},
        {"fraction", "5/8", "five eighths"},
        {"fraction", "1/1", "one first"},
        {"fraction", "0/3", "zero thirds"},
        {"fraction", "1 1/2", "one and one half"},
        {"fraction", "1+1/2", "one and one half"},
        {"fraction", "5/0", "5/0"},
        {"fraction", "a/b", "a/b"},
        {"fraction", "1/2/3", "1/2/3"},
    });
}

}  // namespace
}  // namespace vocalbrook
