#include "StringUtils.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

namespace vocalbrook::StringUtils {

std::vector<std::string> canonicalCharacters(std::string_view text)
{
    std::vector<std::string> characters;
    if (text.empty()) return characters;
    const icu::UnicodeString unicode
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    std::unique_ptr<icu::BreakIterator> boundaries(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !nfd || !boundaries) {
        // Without ICU's break data each code point counts as one character.
        for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
            std::string utf8;
            unicode.tempSubStringBetween(at, unicode.moveIndex32(at, 1)).toUTF8String(utf8);
            characters.push_back(std::move(utf8));
        }
        return characters;
    }
    boundaries->setText(unicode);
    int32_t start = boundaries->first();
    for (int32_t end = boundaries->next(); end != icu::BreakIterator::DONE; start = end, end = boundaries->next()) {
        UErrorCode normalizing = U_ZERO_ERROR;
        const icu::UnicodeString cluster = unicode.tempSubStringBetween(start, end);
        icu::UnicodeString decomposed = nfd->normalize(cluster, normalizing);
        std::string utf8;
        (U_SUCCESS(normalizing) ? decomposed : cluster).toUTF8String(utf8);
        characters.push_back(std::move(utf8));
    }
    return characters;
}

std::size_t levenshteinDistance(std::string_view first, std::string_view second)
{
    return levenshteinDistance(canonicalCharacters(first), canonicalCharacters(second));
}

}  // namespace vocalbrook::StringUtils
