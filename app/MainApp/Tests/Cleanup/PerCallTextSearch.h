#pragma once

// The Dictionary filter's first way of matching, kept as the reference the faster one must
// agree with: a collator and an ICU string search made afresh for every text.
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <memory>
#include <string_view>

inline bool perCallContainsIgnoringCase(std::string_view text, std::string_view query)
{
    const auto unicode = [](std::string_view s) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    };
    const icu::UnicodeString pattern = unicode(query);
    const icu::UnicodeString target = unicode(text);
    if (pattern.isEmpty() || target.isEmpty()) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale& user = icu::Locale::getDefault();
    const icu::Locale& locale = std::string_view(user.getVariant()) == "POSIX" ? icu::Locale::getRoot() : user;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        return target.indexOf(pattern) >= 0;
    }
    collator->setStrength(icu::Collator::SECONDARY);
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (!rules) {
        return target.indexOf(pattern) >= 0;
    }
    icu::StringSearch search(pattern, target, rules, nullptr, status);
    if (U_FAILURE(status)) {
        return target.indexOf(pattern) >= 0;
    }
    const std::int32_t found = search.first(status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}
