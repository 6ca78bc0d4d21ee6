// The text rules the companion and the application must count and compare alike.
#include "Support/Text/UnicodeText.h"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAndLineBreaksOnly)
{
    struct Case {
        const char* input;
        const char* trimmed;
    };
    const Case cases[] = {
        {"  Acme\t", "Acme"},
        {"\u00A0\u2003Acme\u3000", "Acme"},         // no-break, em and ideographic spaces
        {"\r\n\u0085Acme\u2028\u2029\v\f", "Acme"},  // line breaks and separators
        {"a  b", "a  b"},                            // inner runs stay
        {"\u200BAcme", "\u200BAcme"},                // a zero-width space is a format character, not white space
        {"e\u0301 ", "e\u0301"},                     // a combining accent is kept with its letter
        {" \t\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(unicodetext::trimmed(c.input), c.trimmed);
    }
}

TEST(UnicodeText, VariantKeyFoldsWidthCaseAndBlankRuns)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Foo  Bar", "foo bar", true},
        {"\uFF26\uFF2F\uFF2F bar", "foo bar", true},  // full-width letters compose to ASCII
        {" Acme\t", "acme", true},
        {"Stra\u00DFe", "STRASSE", false},           // lower-case mapping, not case folding
        {"ACME", "ACM E", false},
        {"\u00E9", "e\u0301", true},                  // composed and decomposed accents
        {"\uFB01le", "file", true},                   // the fi ligature
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(unicodetext::variantKey(c.a) == unicodetext::variantKey(c.b), c.same);
    }
    EXPECT_EQ(unicodetext::variantKey("  Foo \u3000 BAR "), "foo bar");
}

TEST(UnicodeText, LetterOrNumberCoversEveryScriptAndNumeric)
{
    struct Case {
        const char* text;
        bool has;
    };
    const Case cases[] = {
        {"...?!", false}, {"\u2014 \u2026", false}, {"\U0001F600", false}, {"", false},
        {"a", true},      {"\u00E9", true},         {"\u6F22", true},      {"\u0662", true},  // Arabic-Indic two
        {"\u00BD", true},                                                                     // vulgar fraction: No
        {"?!7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unicodetext::containsLetterOrNumber(c.text), c.has);
    }
}

}  // namespace
