#include "Support/Text/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace unicodetext {

namespace {

icu::UnicodeString unicode(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) noexcept
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

bool isWhitespaceOrNewline(char32_t c) noexcept
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

std::string trimmed(std::string_view text)
{
    const icu::UnicodeString wide = unicode(text);
    std::int32_t begin = 0;
    std::int32_t end = wide.length();
    while (begin < end && isWhitespaceOrNewline(static_cast<char32_t>(wide.char32At(begin)))) {
        begin = wide.moveIndex32(begin, 1);
    }
    while (end > begin) {
        const std::int32_t previous = wide.moveIndex32(end, -1);
        if (!isWhitespaceOrNewline(static_cast<char32_t>(wide.char32At(previous)))) {
            break;
        }
        end = previous;
    }
    return utf8(wide.tempSubStringBetween(begin, end));
}

bool isLetterOrNumber(char32_t c) noexcept
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool containsLetterOrNumber(std::string_view text)
{
    const icu::UnicodeString wide = unicode(text);
    for (std::int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) {
        if (isLetterOrNumber(static_cast<char32_t>(wide.char32At(i)))) {
            return true;
        }
    }
    return false;
}

bool isWordOf(std::string_view text, std::string_view extra)
{
    if (text.empty() || !isValidUtf8(text)) {
        return false;
    }
    const icu::UnicodeString wide = unicode(text);
    for (std::int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) {
        const UChar32 c = wide.char32At(i);
        const bool word = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        if (!word && !(c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos)) {
            return false;
        }
    }
    return true;
}

std::string variantKey(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString folded = unicode(text);
    if (U_SUCCESS(status) && nfkc) {
        folded = nfkc->normalize(folded, status);
    }
    folded.toLower(icu::Locale::getRoot());
    icu::UnicodeString joined;
    std::int32_t pieceStart = -1;
    const auto flush = [&](std::int32_t end) {
        if (pieceStart < 0) {
            return;
        }
        if (!joined.isEmpty()) {
            joined.append(UChar(0x20));
        }
        joined.append(folded, pieceStart, end - pieceStart);
        pieceStart = -1;
    };
    for (std::int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) {
        if (isWhitespaceOrNewline(static_cast<char32_t>(folded.char32At(i)))) {
            flush(i);
        } else if (pieceStart < 0) {
            pieceStart = i;
        }
    }
    flush(folded.length());
    return utf8(joined);
}

}  // namespace unicodetext
