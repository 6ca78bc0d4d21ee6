#include "Cleanup/LocalizedText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace localizedtext {

namespace {

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Secondary strength: letter case is ignored, accents are not.
std::unique_ptr<icu::Collator> caseInsensitiveCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    // Without a language setting ICU's default is en_US_POSIX, whose collation orders capitals
    // apart from small letters; the root collation is what such a user gets instead.
    const icu::Locale& user = icu::Locale::getDefault();
    const icu::Locale& locale = std::string_view(user.getVariant()) == "POSIX" ? icu::Locale::getRoot() : user;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        return nullptr;
    }
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

// The UTF-16 start of the first match, or -1.
std::int32_t firstMatch(std::string_view text, std::string_view query)
{
    const icu::UnicodeString pattern = unicode(query);
    const icu::UnicodeString target = unicode(text);
    if (pattern.isEmpty() || target.isEmpty()) {
        return -1;
    }
    auto collator = caseInsensitiveCollator();
    if (!collator) {
        return target.indexOf(pattern);
    }
    UErrorCode status = U_ZERO_ERROR;
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (!rules) {
        return target.indexOf(pattern);
    }
    icu::StringSearch search(pattern, target, rules, nullptr, status);
    if (U_FAILURE(status)) {
        return target.indexOf(pattern);
    }
    const std::int32_t found = search.first(status);
    return U_FAILURE(status) || found == USEARCH_DONE ? -1 : found;
}

bool printableAscii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether the collation treats printable ASCII as itself with case ignored: the root order,
// no tailoring (Czech "ch", Danish "aa"), punctuation not ignorable, digits not read as numbers.
bool asciiIsPlain(icu::Collator& collator)
{
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(&collator);
    UErrorCode status = U_ZERO_ERROR;
    const bool plain = rules && rules->getRules().isEmpty()
        && collator.getAttribute(UCOL_ALTERNATE_HANDLING, status) == UCOL_NON_IGNORABLE
        && collator.getAttribute(UCOL_NUMERIC_COLLATION, status) == UCOL_OFF
        && collator.getAttribute(UCOL_CASE_LEVEL, status) == UCOL_OFF;
    return plain && U_SUCCESS(status);
}

}  // namespace

struct CaseInsensitiveSearch::State {
    icu::UnicodeString pattern;
    std::unique_ptr<icu::Collator> collator;
    std::unique_ptr<icu::StringSearch> search;  // made with the first text that needs it
    bool searchFailed = false;
    std::string asciiQuery;  // lower case; empty when the plain comparison does not apply
};

CaseInsensitiveSearch::CaseInsensitiveSearch(std::string_view query)
    : m_state(std::make_unique<State>())
{
    m_state->pattern = unicode(query);
    m_state->collator = caseInsensitiveCollator();
    if (m_state->collator && !query.empty() && printableAscii(query) && asciiIsPlain(*m_state->collator)) {
        m_state->asciiQuery.resize(query.size());
        std::ranges::transform(query, m_state->asciiQuery.begin(), lower);
    }
}

CaseInsensitiveSearch::~CaseInsensitiveSearch() = default;

bool CaseInsensitiveSearch::foundIn(std::string_view text)
{
    State& s = *m_state;
    if (!s.asciiQuery.empty() && printableAscii(text)) {
        return !std::ranges::search(text, s.asciiQuery, [](char a, char b) { return lower(a) == b; }).empty();
    }
    const icu::UnicodeString target = unicode(text);
    if (s.pattern.isEmpty() || target.isEmpty()) {
        return false;
    }
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(s.collator.get());
    if (!rules || s.searchFailed) {
        return target.indexOf(s.pattern) >= 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (!s.search) {
        s.search = std::make_unique<icu::StringSearch>(s.pattern, target, rules, nullptr, status);
    } else {
        s.search->setText(target, status);
    }
    if (U_FAILURE(status)) {
        s.search.reset();
        s.searchFailed = true;
        return target.indexOf(s.pattern) >= 0;
    }
    const std::int32_t found = s.search->first(status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    auto collator = caseInsensitiveCollator();
    if (!collator) {
        return a == b;
    }
    UErrorCode status = U_ZERO_ERROR;
    return collator->compare(unicode(a), unicode(b), status) == UCOL_EQUAL && U_SUCCESS(status);
}

int compareIgnoringCase(std::string_view a, std::string_view b)
{
    auto collator = caseInsensitiveCollator();
    if (!collator) {
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = collator->compare(unicode(a), unicode(b), status);
    return order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0);
}

bool containsIgnoringCase(std::string_view text, std::string_view query)
{
    return firstMatch(text, query) >= 0;
}

bool beginsWithIgnoringCase(std::string_view text, std::string_view query)
{
    return firstMatch(text, query) == 0;
}

}  // namespace localizedtext
