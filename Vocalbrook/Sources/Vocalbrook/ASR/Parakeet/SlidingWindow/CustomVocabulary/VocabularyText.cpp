#include "VocabularyText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace vocalbrook::VocabularyText {

namespace {

icu::UnicodeString vocabularyToUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string vocabularyToUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string lowercased(std::string_view text)
{
    icu::UnicodeString unicode = vocabularyToUnicode(text);
    unicode.toLower(icu::Locale::getRoot());
    return vocabularyToUtf8(unicode);
}

std::string uppercased(std::string_view text)
{
    icu::UnicodeString unicode = vocabularyToUnicode(text);
    unicode.toUpper(icu::Locale::getRoot());
    return vocabularyToUtf8(unicode);
}

std::string nfkc(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString normalized = normalizer->normalize(vocabularyToUnicode(text), status);
    if (U_FAILURE(status)) return std::string(text);
    return vocabularyToUtf8(normalized);
}

std::string foldDiacritics(std::string_view text)
{
    // A transliterator is not safe to share between threads: one per thread.
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
            "NFD; [:Mn:] Remove; NFC", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!transliterator) return std::string(text);
    icu::UnicodeString unicode = vocabularyToUnicode(text);
    transliterator->transliterate(unicode);
    return vocabularyToUtf8(unicode);
}

std::vector<std::string> characters(std::string_view text)
{
    std::vector<std::string> result;
    if (text.empty()) return result;
    const icu::UnicodeString unicode = vocabularyToUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        for (char32_t c : codePoints(text)) result.push_back(fromCodePoint(c));
        return result;
    }
    iterator->setText(unicode);
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        result.push_back(vocabularyToUtf8(unicode.tempSubStringBetween(start, end)));
    }
    return result;
}

std::size_t characterCount(std::string_view text)
{
    return characters(text).size();
}

std::u32string codePoints(std::string_view text)
{
    std::u32string result;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        result.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return result;
}

std::string fromCodePoint(char32_t codePoint)
{
    std::string out;
    uint8_t buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(codePoint), error);
    if (!error) out.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    return out;
}

std::string fromCodePoints(std::u32string_view codePoints)
{
    std::string out;
    for (char32_t c : codePoints) out += fromCodePoint(c);
    return out;
}

bool isValidUtf8(std::string_view text)
{
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace vocalbrook::VocabularyText
