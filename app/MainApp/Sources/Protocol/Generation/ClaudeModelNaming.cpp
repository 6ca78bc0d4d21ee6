#include "Protocol/Generation/ClaudeModelNaming.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

namespace ClaudeModelNaming {

namespace {

bool isNumeric(UChar32 c)
{
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool allNumeric(const icu::UnicodeString& piece)
{
    for (int32_t i = 0; i < piece.length(); i = piece.moveIndex32(i, 1)) {
        if (!isNumeric(piece.char32At(i))) {
            return false;
        }
    }
    return true;
}

// Spaces and tabs, not line breaks.
icu::UnicodeString trimmedBlanks(const icu::UnicodeString& text)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isblank(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start && u_isblank(text.char32At(text.moveIndex32(end, -1)))) {
        end = text.moveIndex32(end, -1);
    }
    return icu::UnicodeString(text, start, end - start);
}

}  // namespace

std::string pretty(const std::string& identifier)
{
    const icu::UnicodeString text = trimmedBlanks(icu::UnicodeString::fromUTF8(identifier));
    const icu::UnicodeString prefix(u"claude-");
    if (!text.startsWith(prefix)) {
        return identifier;
    }
    std::vector<icu::UnicodeString> pieces;
    const icu::UnicodeString rest(text, prefix.length());
    for (int32_t start = 0; start <= rest.length();) {
        int32_t end = rest.indexOf(u'-', start);
        if (end < 0) {
            end = rest.length();
        }
        if (end > start) {
            pieces.emplace_back(rest, start, end - start);
        }
        start = end + 1;
    }
    // A release date (year, month and day without separators) is no part of the name.
    std::erase_if(pieces, [](const icu::UnicodeString& piece) { return piece.countChar32() == 8 && allNumeric(piece); });
    const auto family = std::find_if(pieces.begin(), pieces.end(), [](const icu::UnicodeString& piece) { return !allNumeric(piece); });
    if (family == pieces.end()) {
        return identifier;
    }
    icu::UnicodeString numbers;
    for (const auto& piece : pieces) {
        if (allNumeric(piece)) {
            numbers += (numbers.isEmpty() ? u"" : u".");
            numbers += piece;
        }
    }
    icu::UnicodeString name = *family;
    name.toTitle(nullptr);
    if (!numbers.isEmpty()) {
        name += u' ';
        name += numbers;
    }
    std::string result;
    return name.toUTF8String(result);
}

}  // namespace ClaudeModelNaming
