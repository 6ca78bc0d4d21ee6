#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace vocalbrook::G2PUnicode {

namespace {

icu::UnicodeString toUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&))
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        return std::string(text);
    }
    const icu::UnicodeString result = normalizer->normalize(toUnicode(text), status);
    return U_FAILURE(status) ? std::string(text) : toUtf8(result);
}

}  // namespace

std::string nfc(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFCInstance); }
std::string nfd(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFDInstance); }
std::string nfkc(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFKCInstance); }

std::string lowercased(std::string_view text)
{
    auto unicode = toUnicode(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::string uppercased(std::string_view text)
{
    auto unicode = toUnicode(text);
    unicode.toUpper(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::vector<std::string> graphemes(std::string_view text)
{
    std::vector<std::string> clusters;
    if (text.empty()) {
        return clusters;
    }
    // ASCII holds no extending or joining characters: every byte is a cluster but CR LF, which
    // is one. Most words are ASCII, and making a break iterator costs more than the split.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        clusters.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            clusters.emplace_back(text.substr(i, length));
            i += length - 1;
        }
        return clusters;
    }
    const icu::UnicodeString unicode = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        for (const char32_t scalar : scalars(text)) {
            clusters.push_back(utf8(scalar));
        }
        return clusters;
    }
    iterator->setText(unicode);
    std::int32_t start = iterator->first();
    for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        clusters.push_back(toUtf8(unicode.tempSubStringBetween(start, end)));
    }
    return clusters;
}

std::u32string scalars(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    std::int32_t index = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    while (index < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        out.push_back(scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar));
    }
    return out;
}

std::optional<std::u32string> scalarsStrict(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    std::int32_t index = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    while (index < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char32_t>(scalar));
    }
    return out;
}

std::string utf8(std::u32string_view scalars)
{
    std::string out;
    out.reserve(scalars.size());
    for (const char32_t scalar : scalars) {
        out += utf8(scalar);
    }
    return out;
}

std::string utf8(char32_t scalar)
{
    char buffer[4];
    std::int32_t length = 0;
    const auto value = static_cast<UChar32>(scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF) ? 0xFFFD : scalar);
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, value);
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool isAlphabetic(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC); }
bool isLetter(char32_t scalar) noexcept { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0; }
bool isDecimalDigit(char32_t scalar) noexcept { return u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER; }
bool isNumber(char32_t scalar) noexcept { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_N_MASK) != 0; }
bool isWhitespace(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE); }
bool isPunctuation(char32_t scalar) noexcept { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_P_MASK) != 0; }
bool isMark(char32_t scalar) noexcept { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_M_MASK) != 0; }
bool isDiacritic(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DIACRITIC); }
bool isEmoji(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI); }
bool isUppercase(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_UPPERCASE); }
bool isLowercase(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_LOWERCASE); }
int decimalDigitValue(char32_t scalar) noexcept { return u_charDigitValue(static_cast<UChar32>(scalar)); }

std::string replacingAll(std::string text, std::string_view from, std::string_view to)
{
    if (from.empty()) {
        return text;
    }
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool containsLetter(std::string_view text)
{
    for (const char32_t scalar : scalars(text)) {
        if (isLetter(scalar)) {
            return true;
        }
    }
    return false;
}

}  // namespace vocalbrook::G2PUnicode
