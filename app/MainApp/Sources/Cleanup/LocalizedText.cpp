#include "Cleanup/LocalizedText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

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

}  // namespace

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
