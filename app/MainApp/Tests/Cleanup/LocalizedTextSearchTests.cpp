// The Dictionary filter's search, built once per query, against the reference that built a
// collator and a search for every text: the same answer for every pair, in locales whose
// collation joins or ignores letters.
#include "Cleanup/DictionaryFormatting.h"
#include "Cleanup/LocalizedText.h"

#include "PerCallTextSearch.h"

#include <gtest/gtest.h>

namespace {

class DefaultLocale {
public:
    explicit DefaultLocale(const char* name)
        : m_before(icu::Locale::getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~DefaultLocale()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_before, status);
    }

private:
    icu::Locale m_before;
};

const char* const texts[] = {
    "Kubernetes", "KUBE ctl", "chata", "Chrudim", "Straße", "strasse", "café", "cafe\xCC\x81", "Aarhus", "Åland",
    "soft\xC2\xADhyphen", "a\tb", "x\x01y", "\xEF\xAC\x81le", "\xEF\xBC\x91\xEF\xBC\x92", "term 12", "Term 1",
    "spelling 7 3", "v\xC3\xA4rld", "world", "12", "Wiki", "", "1,5 %", "e-mail", "email",
};
const char* const queries[] = {
    "k", "KU", "kub", "c", "h", "ch", "ss", "\xC3\x9F", "cafe", "caf\xC3\xA9", "\xC3\xA9", "a", "aa", "\xC3\xA5",
    "1", "2", "12", "ab", "a b", "xy", "fi", "softhyphen", "term 1", "e-m", "em", "w", "v", "%", " ", "e",
};

TEST(CaseInsensitiveSearch, AgreesWithASearchMadeForEveryTextInEveryLocale)
{
    for (const char* locale : {"en_US", "en_US_POSIX", "de_DE", "de@collation=phonebook", "cs_CZ", "da_DK", "sv_SE",
                               "tr_TR", "en@colNumeric=yes", "ja_JP"}) {
        SCOPED_TRACE(locale);
        const DefaultLocale set(locale);
        for (const char* query : queries) {
            localizedtext::CaseInsensitiveSearch search(query);
            for (const char* text : texts) {
                EXPECT_EQ(search.foundIn(text), perCallContainsIgnoringCase(text, query))
                    << "\"" << query << "\" in \"" << text << "\"";
                EXPECT_EQ(localizedtext::containsIgnoringCase(text, query), perCallContainsIgnoringCase(text, query));
            }
        }
    }
}

TEST(CaseInsensitiveSearch, TheFilterKeepsTheSameEntriesAsBefore)
{
    std::vector<TerminologyEntryRow> entries;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        TerminologyEntryRow row;
        row.entry.canonicalText = texts[i];
        row.entry.variants.push_back(TerminologyVariant {});
        row.entry.variants.back().text = texts[(i + 7) % std::size(texts)];
        entries.push_back(row);
    }
    for (const char* locale : {"en_US", "cs_CZ"}) {
        const DefaultLocale set(locale);
        for (const char* query : queries) {
            std::vector<std::string> expected;
            for (const auto& row : entries) {
                if (perCallContainsIgnoringCase(row.entry.canonicalText, query)
                    || perCallContainsIgnoringCase(row.entry.variants[0].text, query)) {
                    expected.push_back(row.entry.canonicalText);
                }
            }
            std::vector<std::string> kept;
            for (const auto& row : DictionaryFormatting::filter(entries, query)) {
                kept.push_back(row.entry.canonicalText);
            }
            if (std::string_view(query) != " ") {  // a blank query keeps every entry
                EXPECT_EQ(kept, expected) << locale << " \"" << query << "\"";
            }
        }
    }
}

}  // namespace
