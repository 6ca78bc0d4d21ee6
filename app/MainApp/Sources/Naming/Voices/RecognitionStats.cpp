#include "Naming/Voices/RecognitionStats.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

icu::UnicodeString trimmedNfc(const std::optional<std::string>& text)
{
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(text.value_or(""));
    int32_t begin = 0;
    int32_t end = value.length();
    while (begin < end && u_isUWhiteSpace(value.char32At(begin))) {
        begin = value.moveIndex32(begin, 1);
    }
    while (end > begin && u_isUWhiteSpace(value.char32At(value.moveIndex32(end, -1)))) {
        end = value.moveIndex32(end, -1);
    }
    const icu::UnicodeString trimmed(value, begin, end - begin);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) {
        return trimmed;
    }
    icu::UnicodeString normalised = nfc->normalize(trimmed, status);
    return U_SUCCESS(status) ? normalised : trimmed;
}

}  // namespace

namespace RecognitionStats {

RecognitionAction classify(const std::optional<std::string>& autoName, const std::optional<std::string>& userName)
{
    const auto suggested = trimmedNfc(autoName);
    const auto kept = trimmedNfc(userName);
    if (suggested.isEmpty()) {
        return kept.isEmpty() ? RecognitionAction::skipped : RecognitionAction::added;
    }
    if (kept.isEmpty()) {
        return RecognitionAction::skipped;
    }
    return suggested == kept ? RecognitionAction::accepted : RecognitionAction::corrected;
}

Aggregate aggregate(std::span<const RecognitionEvent> events, VoiceTimestamp from, VoiceTimestamp to)
{
    Aggregate result;
    for (const RecognitionEvent& event : events) {
        if (event.ts >= from && event.ts <= to) {
            ++result.total;
            ++result.counts[event.action];
        }
    }
    return result;
}

}  // namespace RecognitionStats
