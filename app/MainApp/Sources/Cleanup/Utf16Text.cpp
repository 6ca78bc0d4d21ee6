#include "Cleanup/Utf16Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace utf16text {

namespace {

icu::UnicodeString alias(std::u16string_view text)
{
    // Read-only alias: no copy of the text.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()));
}

}  // namespace

std::u16string fromUtf8(std::string_view text)
{
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    return std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()), static_cast<std::size_t>(unicode.length()));
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    alias(text).toUTF8String(out);
    return out;
}

std::vector<std::int32_t> characterBoundaries(std::u16string_view text)
{
    std::vector<std::int32_t> boundaries {0};
    if (text.empty()) {
        return boundaries;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        // Without break data every code point stands alone.
        const icu::UnicodeString unicode = alias(text);
        for (std::int32_t i = 0; i < unicode.length();) {
            i = unicode.moveIndex32(i, 1);
            boundaries.push_back(i);
        }
        return boundaries;
    }
    const icu::UnicodeString unicode = alias(text);
    characters->setText(unicode);
    for (std::int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) {
        boundaries.push_back(at);
    }
    return boundaries;
}

bool isCharacterBoundary(std::u16string_view text, std::int64_t offset)
{
    if (offset < 0 || offset > static_cast<std::int64_t>(text.size())) {
        return false;
    }
    if (offset == 0 || offset == static_cast<std::int64_t>(text.size())) {
        return true;
    }
    const auto boundaries = characterBoundaries(text);
    return std::binary_search(boundaries.begin(), boundaries.end(), static_cast<std::int32_t>(offset));
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b)
{
    if (a == b) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !nfd) {
        return false;
    }
    const icu::UnicodeString left = nfd->normalize(alias(a), status);
    const icu::UnicodeString right = nfd->normalize(alias(b), status);
    return U_SUCCESS(status) && left == right;
}

}  // namespace utf16text
