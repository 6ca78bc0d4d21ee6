#include "Vocalbrook/TTS/DozuraZed/G2P/G2PRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace vocalbrook::G2PRegex {

namespace {

icu::UnicodeString unicodeOf(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8Of(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The matcher keeps a pointer to its input: the caller keeps `input` alive.
std::unique_ptr<icu::RegexMatcher> matcherFor(std::string_view pattern, const icu::UnicodeString& input)
{
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = std::make_unique<icu::RegexMatcher>(unicodeOf(pattern), input, 0, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return matcher;
}

}  // namespace

std::optional<std::vector<Piece>> split(std::string_view text, std::string_view pattern)
{
    const icu::UnicodeString input = unicodeOf(text);
    auto matcher = matcherFor(pattern, input);
    if (!matcher) {
        return std::nullopt;
    }
    std::vector<Piece> pieces;
    std::int32_t previousEnd = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int32_t start = matcher->start(status);
        const std::int32_t end = matcher->end(status);
        if (start > previousEnd) {
            pieces.push_back({utf8Of(input.tempSubStringBetween(previousEnd, start)), false});
        }
        pieces.push_back({utf8Of(input.tempSubStringBetween(start, end)), true});
        previousEnd = end;
    }
    if (previousEnd < input.length()) {
        pieces.push_back({utf8Of(input.tempSubStringBetween(previousEnd)), false});
    }
    return pieces;
}

bool contains(std::string_view text, std::string_view pattern)
{
    const icu::UnicodeString input = unicodeOf(text);
    auto matcher = matcherFor(pattern, input);
    UErrorCode status = U_ZERO_ERROR;
    return matcher && matcher->find(status) && U_SUCCESS(status);
}

bool matchesWhole(std::string_view text, std::string_view pattern)
{
    const icu::UnicodeString input = unicodeOf(text);
    auto matcher = matcherFor(pattern, input);
    UErrorCode status = U_ZERO_ERROR;
    return matcher && matcher->matches(status) && U_SUCCESS(status);
}

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    const icu::UnicodeString input = unicodeOf(text);
    auto matcher = matcherFor(pattern, input);
    if (!matcher) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString result = matcher->replaceAll(unicodeOf(replacement), status);
    return U_FAILURE(status) ? std::string(text) : utf8Of(result);
}

std::string replaceFirst(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    const icu::UnicodeString input = unicodeOf(text);
    auto matcher = matcherFor(pattern, input);
    if (!matcher) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString result = matcher->replaceFirst(unicodeOf(replacement), status);
    return U_FAILURE(status) ? std::string(text) : utf8Of(result);
}

std::vector<std::string> group1OfAll(std::string_view text, std::string_view pattern)
{
    std::vector<std::string> groups;
    const icu::UnicodeString input = unicodeOf(text);
    auto matcher = matcherFor(pattern, input);
    if (!matcher || matcher->groupCount() < 1) {
        return groups;
    }
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        if (matcher->start(1, status) < 0) {
            continue;
        }
        groups.push_back(utf8Of(matcher->group(1, status)));
    }
    return groups;
}

}  // namespace vocalbrook::G2PRegex
