#include "Protocol/Generation/GenerationText.h"

#include "Meetings/Database/TextTrimming.h"
#include "Support/Text/GraphemeText.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace generationtext {

namespace {

// The code point that starts at `offset`, and where the next one starts; U+FFFD for bad bytes.
char32_t scalarAt(std::string_view text, std::size_t& offset)
{
    auto index = std::int32_t(offset);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), index, std::int32_t(text.size()), c);
    offset = std::size_t(index);
    return c < 0 ? U'\uFFFD' : char32_t(c);
}

// The code point that ends at `end`, and where it starts.
char32_t scalarBefore(std::string_view text, std::size_t& end)
{
    auto index = std::int32_t(end);
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, index, c);
    end = std::size_t(index);
    return c < 0 ? U'\uFFFD' : char32_t(c);
}

template <class Keep>
std::string_view trimWith(std::string_view text, Keep isTrimmed)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!isTrimmed(scalarAt(text, next))) {
            break;
        }
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t previous = end;
        if (!isTrimmed(scalarBefore(text, previous))) {
            break;
        }
        end = previous;
    }
    return text.substr(start, end - start);
}

}  // namespace

std::string_view trimScalars(std::string_view text, std::u32string_view set)
{
    return trimWith(text, [set](char32_t c) { return set.find(c) != std::u32string_view::npos; });
}

std::string_view trimWhitespace(std::string_view text)
{
    return texttrim::trimWhitespaceAndNewlines(text);
}

std::string lowercased(std::string_view text)
{
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

std::vector<std::string_view> split(std::string_view text, char separator, bool dropEmpty)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        const std::string_view piece =
            text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start);
        if (!dropEmpty || !piece.empty()) {
            pieces.push_back(piece);
        }
        if (found == std::string_view::npos) {
            return pieces;
        }
        start = found + 1;
    }
}

std::string collapseWhitespace(std::string_view text)
{
    std::string out;
    bool pendingSpace = false;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        const char32_t c = scalarAt(text, offset);
        if (texttrim::isWhitespaceOrNewline(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out += ' ';
            pendingSpace = false;
        }
        out.append(text.substr(start, offset - start));
    }
    return out;
}

std::size_t characterCount(std::string_view text)
{
    // In ASCII only CR LF joins into one cluster (controls and letters otherwise break on both
    // sides), so counting a long English reply needs no UTF-16 copy and no break iterator.
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        return graphemetext::count(text);
    }
    std::size_t joined = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) {
        ++joined;
    }
    return text.size() - joined;
}

std::size_t charactersBefore(std::string_view text, std::size_t offset)
{
    return characterCount(text.substr(0, offset));
}

}  // namespace generationtext
