#include "Meetings/Database/TranscriptNotices.h"

#include "Meetings/Database/SummaryWarning.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <string_view>

namespace TranscriptNotices {

namespace {

struct DiarizationWarning {
    std::string_view stored;
    std::string_view message;  // the pipeline's wording of the stored text
    std::optional<std::string_view> detail;
};

// The stored pipeline warnings that get a sentence of their own, with the pipeline's user copy.
constexpr DiarizationWarning diarizationWarnings[] = {
    {"Mic track diarization failed. Speaker labels reflect remote audio only",
     "Couldn't tell the voices on your microphone apart", "Everything said on your side is shown under your name."},
    {"App track diarization failed. Speaker labels reflect local mic only",
     "Couldn't tell the voices in the app audio apart", "Everything from the call is shown as one speaker."},
    {"Diarization failed. Speakers not identified", "Couldn't identify speakers.", std::nullopt},
    {"Speaker diarization needs per-utterance timestamps, which the selected transcription engine doesn't produce. "
     "Speakers not labeled",
     "This transcription engine can't tell speakers apart.", std::nullopt},
};

std::string spelledOut(std::int64_t count)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto formatter = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en"), status);
    icu::UnicodeString words;
    if (U_SUCCESS(status)) {
        formatter->format(static_cast<int64_t>(count), words, status);
    }
    if (U_FAILURE(status) || words.isEmpty()) {
        return std::to_string(count);
    }
    // Upper-case the first character only; the rest stays as the formatter wrote it.
    const UChar32 first = words.char32At(0);
    words.replace(0, U16_LENGTH(first), icu::UnicodeString(u_toupper(first)));
    std::string text;
    words.toUTF8String(text);
    return text;
}

}  // namespace

std::vector<Warning> warnings(std::span<const std::string> storedWarnings)
{
    std::vector<Warning> notices;
    for (const std::string& stored : storedWarnings) {
        if (SummaryWarning::contains(stored)) {
            continue;  // shown with the summary, not above the transcript
        }
        Warning notice {stored, std::nullopt};
        for (const auto& known : diarizationWarnings) {
            if (stored == known.stored) {
                notice.message = std::string(known.message);
                if (known.detail) {
                    notice.detail = std::string(*known.detail);
                }
                break;
            }
        }
        notices.push_back(std::move(notice));
    }
    return notices;
}

std::string unnamedSpeakers(std::optional<std::int64_t> count)
{
    if (!count || *count < 1) {
        return "Speakers have no names";
    }
    return spelledOut(*count) + (*count == 1 ? " speaker has no name" : " speakers have no names");
}

}  // namespace TranscriptNotices
