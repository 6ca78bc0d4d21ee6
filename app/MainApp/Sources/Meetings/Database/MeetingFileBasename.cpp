#include "Meetings/Database/MeetingFileBasename.h"

#include "Support/Text/GraphemeText.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <chrono>
#include <ctime>

namespace {

// Removes the first match of `pattern` (anchored at the start); true when there was one.
bool removeFirst(icu::UnicodeString& title, const char* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), title, 0, status);
    if (U_FAILURE(status) || !matcher.find(status) || U_FAILURE(status)) {
        return false;
    }
    title.remove(matcher.start(status), matcher.end(status) - matcher.start(status));
    return U_SUCCESS(status);
}

std::string localStamp(jsonenc::Timestamp time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char buffer[32];
    const std::size_t written = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M", &local);
    return std::string(buffer, written);
}

std::string lowercased(std::string_view text)
{
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size()))).toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

}  // namespace

std::string MeetingFileBasename::stripExistingTimestampPrefix(std::string_view title)
{
    icu::UnicodeString stripped =
        icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), std::int32_t(title.size())));
    // Passes until neither form matches, so a title made from a base name loses every stamp.
    for (;;) {
        const bool seconds = removeFirst(stripped, "^\\d{8}_\\d{6}_");
        const bool minutes = removeFirst(stripped, "^\\d{8}_\\d{4}_");
        if (!seconds && !minutes) {
            break;
        }
    }
    if (stripped.isEmpty()) {
        return std::string(title);
    }
    std::string result;
    stripped.toUTF8String(result);
    return result;
}

std::string MeetingFileBasename::sanitizeSlug(std::string_view text)
{
    std::string kept;
    std::int32_t offset = 0;
    const auto length = std::int32_t(text.size());
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, length, c);
        if (c < 0) {
            continue;  // ill-formed bytes are no character at all
        }
        const std::int32_t category = U_GET_GC_MASK(c);
        if ((category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == '-' || c == '_') {
            kept.append(text.substr(std::size_t(start), std::size_t(offset - start)));
        }
    }
    return kept;
}

std::string MeetingFileBasename::basename(std::string_view title, jsonenc::Timestamp startTime,
                                          std::string_view shortID)
{
    std::string slug = lowercased(stripExistingTimestampPrefix(title));
    for (char& c : slug) {
        if (c == ' ') {
            c = '_';
        }
    }
    slug = sanitizeSlug(slug);
    if (slug.empty()) {
        slug = "meeting";
    }
    const std::string stamp = localStamp(startTime);
    // A file name holds at most 255 bytes: the slug gives way so that name + ".md" fits, cut
    // between characters. Shorter names, and so every slug made so far, are unchanged.
    constexpr std::size_t longestName = 255 - 3;
    const std::size_t others = stamp.size() + shortID.size() + (stamp.empty() ? 0 : 1) + (shortID.empty() ? 0 : 1);
    if (others + slug.size() > longestName) {
        slug = graphemetext::prefixWithinBytes(slug, longestName > others ? longestName - others : 0);
        if (slug.empty()) {
            slug = "meeting";
        }
    }
    std::string name;
    for (const std::string_view part : {std::string_view(stamp), std::string_view(slug), shortID}) {
        if (part.empty()) {
            continue;
        }
        if (!name.empty()) {
            name += '_';
        }
        name += part;
    }
    return name;
}
