#include "CjkText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace vocalbrook::cjk {

namespace {

// Strict UTF-8 decoding of one sequence at pos; nullopt on a bad sequence.
std::optional<std::pair<char32_t, std::size_t>> decodeAt(std::string_view s, std::size_t pos)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return std::pair{char32_t(b0), std::size_t{1}};
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) { n = 2; cp = b0 & 0x1F; minimum = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { n = 3; cp = b0 & 0x0F; minimum = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { n = 4; cp = b0 & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    if (pos + n > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair{cp, n};
}

icu::UnicodeString toUnicode(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string normalized(std::string_view utf8, const icu::Normalizer2* (*instance)(UErrorCode&))
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status) || normalizer == nullptr) return std::string(utf8);
    const auto result = normalizer->normalize(toUnicode(utf8), status);
    if (U_FAILURE(status)) return std::string(utf8);
    return toUtf8(result);
}

}  // namespace

std::vector<Scalar> scalars(std::string_view utf8)
{
    std::vector<Scalar> out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        if (const auto decoded = decodeAt(utf8, pos)) {
            out.push_back({decoded->first, pos, decoded->second});
            pos += decoded->second;
        } else {
            out.push_back({U'\uFFFD', pos, 1});
            ++pos;
        }
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8Of(char32_t scalar)
{
    std::string out;
    appendUtf8(out, scalar);
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto decoded = decodeAt(bytes, pos);
        if (!decoded) return false;
        pos += decoded->second;
    }
    return true;
}

std::string sanitizedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const auto& s : scalars(bytes)) appendUtf8(out, s.value);
    return out;
}

std::vector<std::string> graphemes(std::string_view utf8)
{
    std::vector<std::string> out;
    if (utf8.empty()) return out;
    const std::string clean = sanitizedUtf8(utf8);
    const icu::UnicodeString text = toUnicode(clean);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        for (const auto& s : scalars(clean)) out.push_back(utf8Of(s.value));
        return out;
    }
    it->setText(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(toUtf8(text.tempSubStringBetween(start, end)));
    return out;
}

std::size_t graphemeCount(std::string_view utf8) { return graphemes(utf8).size(); }

std::string nfc(std::string_view utf8) { return normalized(utf8, &icu::Normalizer2::getNFCInstance); }
std::string nfkc(std::string_view utf8) { return normalized(utf8, &icu::Normalizer2::getNFKCInstance); }

bool isWhiteSpace(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE); }

bool isDecimalDigit(char32_t scalar)
{
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

std::optional<int> digitValue(char32_t scalar)
{
    const double value = u_getNumericValue(static_cast<UChar32>(scalar));
    if (value == U_NO_NUMERIC_VALUE) return std::nullopt;
    for (int d = 0; d <= 9; ++d)
        if (value == d) return d;
    return std::nullopt;
}

bool isSpaceSeparator(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR; }

char32_t firstScalar(std::string_view utf8)
{
    if (utf8.empty()) return U'\uFFFD';
    const auto decoded = decodeAt(utf8, 0);
    return decoded ? decoded->first : U'\uFFFD';
}

std::string trimmed(std::string_view utf8, bool (*isTrimmed)(char32_t))
{
    const auto all = scalars(utf8);
    std::size_t first = 0;
    std::size_t last = all.size();
    while (first < last && isTrimmed(all[first].value)) ++first;
    while (last > first && isTrimmed(all[last - 1].value)) --last;
    if (first == last) return {};
    return std::string(utf8.substr(all[first].offset, all[last - 1].offset + all[last - 1].length - all[first].offset));
}

std::string FileReadError::userMessage() const
{
    return "The file " + path.string() + " could not be read: " + std::strerror(systemError);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, FileReadError& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = {path, errno != 0 ? errno : ENOENT};
        return std::nullopt;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = {path, EIO};
        return std::nullopt;
    }
    return data;
}

}  // namespace vocalbrook::cjk
