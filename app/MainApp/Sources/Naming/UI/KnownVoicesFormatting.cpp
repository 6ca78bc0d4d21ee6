#include "Naming/UI/KnownVoicesFormatting.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace {

icu::Locale userLocale()
{
    // The C/POSIX locale would compare by code point, case apart: use the root rules there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty()) {
        locale = icu::Locale::getRoot();
    }
    return locale;
}

// One formatter per locale text, made on first use and shared by every "Last heard" cell.
const icu::RelativeDateTimeFormatter* relativeFormatter(std::string_view localeName)
{
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<icu::RelativeDateTimeFormatter>> formatters;
    const std::lock_guard guard(lock);
    auto& slot = formatters[std::string(localeName)];
    if (!slot) {
        icu::Locale locale = localeName.empty() ? userLocale() : icu::Locale(std::string(localeName).c_str());
        if (std::string_view(locale.getLanguage()).empty()) {
            locale = icu::Locale::getEnglish();  // the root data has no "ago" phrases, only "-3 d"
        }
        UErrorCode status = U_ZERO_ERROR;
        slot = std::make_unique<icu::RelativeDateTimeFormatter>(locale, nullptr, UDAT_STYLE_SHORT,
                                                                UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) {
            slot.reset();
            return nullptr;
        }
    }
    return slot.get();
}

// The largest unit that fits, as the platform's relative formatter picks it.
std::pair<double, URelativeDateTimeUnit> relativeAmount(double seconds)
{
    const double magnitude = std::abs(seconds);
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit units[] = {
        {365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH}, {7.0 * 86400, UDAT_REL_UNIT_WEEK},
        {86400, UDAT_REL_UNIT_DAY},          {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE},
    };
    for (const Unit& unit : units) {
        if (magnitude >= unit.seconds) {
            return {std::trunc(seconds / unit.seconds), unit.unit};
        }
    }
    return {std::trunc(seconds), UDAT_REL_UNIT_SECOND};
}

}  // namespace

namespace KnownVoicesFormatting {

std::string lastUsedLabel(const std::optional<VoiceTimestamp>& lastUsed, VoiceTimestamp now, std::string_view locale)
{
    if (!lastUsed) {
        return "Never";
    }
    const double seconds = std::chrono::duration<double>(*lastUsed - now).count();
    const auto [amount, unit] = relativeAmount(seconds);
    const icu::RelativeDateTimeFormatter* formatter = relativeFormatter(locale);
    std::string text;
    if (formatter) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString result;
        formatter->formatNumeric(amount, unit, result, status);
        if (U_SUCCESS(status)) {
            result.toUTF8String(text);
        }
    }
    return text;
}

std::vector<StoredSpeaker> filterSpeakers(const std::vector<StoredSpeaker>& speakers, const std::string& query)
{
    if (query.empty()) {
        return speakers;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(userLocale(), status));
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(query);
    std::vector<StoredSpeaker> kept;
    if (U_FAILURE(status) || !rules) {
        // Without collation data: a plain case-folded containment rather than no filter.
        const icu::UnicodeString folded = icu::UnicodeString(pattern).foldCase();
        for (const StoredSpeaker& speaker : speakers) {
            if (icu::UnicodeString::fromUTF8(speaker.name).foldCase().indexOf(folded) >= 0) {
                kept.push_back(speaker);
            }
        }
        return kept;
    }
    rules->setStrength(icu::Collator::SECONDARY);
    for (const StoredSpeaker& speaker : speakers) {
        const icu::UnicodeString name = icu::UnicodeString::fromUTF8(speaker.name);
        if (name.isEmpty()) {
            continue;
        }
        UErrorCode searchStatus = U_ZERO_ERROR;
        icu::StringSearch search(pattern, name, rules, nullptr, searchStatus);
        if (U_SUCCESS(searchStatus) && search.first(searchStatus) != USEARCH_DONE && U_SUCCESS(searchStatus)) {
            kept.push_back(speaker);
        }
    }
    return kept;
}

std::vector<std::string> mergeCandidateNames(const std::vector<StoredSpeaker>& speakers, const std::string& excluding)
{
    std::vector<std::string> names;
    for (const StoredSpeaker& speaker : speakers) {
        if (speaker.name != excluding) {
            names.push_back(speaker.name);
        }
    }
    return names;
}

}  // namespace KnownVoicesFormatting
