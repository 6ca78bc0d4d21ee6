#include "Vault/LockedMeetingsCopy.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace LockedMeetingsCopy {

std::string setAsideOn(const LockedArchive::Entry& entry, std::string_view locale, std::string_view timeZone)
{
    const auto moment = LockedArchive::parseStamp(entry.stamp);
    if (!moment) {
        return entry.stamp;
    }
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    // Medium date ("Mar 4, 2025") and short time ("2:05 PM"): an abbreviated month name, hours and minutes.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    if (!format) {
        return entry.stamp;
    }
    if (!timeZone.empty()) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(std::string(timeZone))));
    }
    const UDate milliseconds = double(moment->time_since_epoch().count()) * 1000.0;
    icu::UnicodeString text;
    format->format(milliseconds, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

}  // namespace LockedMeetingsCopy
