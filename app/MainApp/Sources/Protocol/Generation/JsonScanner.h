#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One pass over a JSON text for the few event shapes a stream repeats on nearly every line,
// keeping only what the caller asks for. What it passes over is checked as strictly as the
// general parser checks it (grammar, UTF-8, escapes, surrogate pairs, control characters);
// what it does not fully understand (an exponent, more than 18 digits, nesting deeper than
// `maxDepth`) is a refusal, never a guess, and the caller then hands the text to the general
// parser. Every function returns false on a refusal; the scanner is spent after one.
class JsonScanner {
public:
    // Deeper than any event, far below what the general parser reads.
    static constexpr int maxDepth = 32;

    explicit JsonScanner(std::string_view text) : m_text(text) {}

    // Only white space is left.
    [[gnu::always_inline]] bool atEnd()
    {
        skipSpace();
        return m_at == m_text.size();
    }

    [[gnu::always_inline]] bool peek(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }

    // A key against a word, compared inline (the word's length is known here).
    template <std::size_t N>
    [[gnu::always_inline]] static bool is(std::string_view key, const char (&word)[N])
    {
        if (key.size() != N - 1) {
            return false;
        }
        if constexpr (N - 1 <= 8) {
            std::uint64_t given = 0;
            std::uint64_t wanted = 0;
            std::memcpy(&given, key.data(), N - 1);
            std::memcpy(&wanted, word, N - 1);
            return given == wanted;
        } else {
            return std::memcmp(key.data(), word, N - 1) == 0;
        }
    }

    [[gnu::always_inline]] void skipSpace()
    {
        if (m_at < m_text.size() && static_cast<unsigned char>(m_text[m_at]) > ' ') {
            return;  // the usual case: nothing to skip
        }
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++m_at;
        }
    }

    // The members of the object at the current position. `onMember(key)` is called after the
    // key and colon and reads the value; the key view holds only until the value is read.
    template <class OnMember>
    bool members(int depth, OnMember onMember)
    {
        if (depth >= maxDepth || !take('{')) {
            return false;
        }
        skipSpace();
        if (take('}')) {
            return true;
        }
        for (;;) {
            std::string_view key;
            if (!peek('"') || !stringView(key)) {
                return false;
            }
            skipSpace();
            if (!take(':')) {
                return false;
            }
            skipSpace();
            if (!onMember(key)) {
                return false;
            }
            skipSpace();
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
            skipSpace();
        }
    }

    // The elements of the array at the current position; `onElement(index)` reads each one.
    template <class OnElement>
    bool elements(int depth, OnElement onElement)
    {
        if (depth >= maxDepth || !take('[')) {
            return false;
        }
        skipSpace();
        if (take(']')) {
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            if (!onElement(index)) {
                return false;
            }
            skipSpace();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
            skipSpace();
        }
    }

    bool skipValue(int depth)
    {
        if (m_at >= m_text.size() || depth >= maxDepth) {
            return false;
        }
        switch (m_text[m_at]) {
        case '{':
            return members(depth, [&](std::string_view) { return skipValue(depth + 1); });
        case '[':
            return elements(depth, [&](std::size_t) { return skipValue(depth + 1); });
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    // The string at the current position, its value appended to `out` when one is given.
    bool string(std::string* out)
    {
        ++m_at;  // '"'
        for (;;) {
            const std::size_t runStart = m_at;
            skipPlainRun();
            if (out) {
                out->append(m_text.data() + runStart, m_at - runStart);
            }
            if (m_at >= m_text.size()) {
                return false;
            }
            const auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (byte == '"') {
                ++m_at;
                return true;
            }
            if (byte == '\\') {
                if (!escape(out)) {
                    return false;
                }
            } else if (byte >= 0x80) {
                const std::size_t length = utf8SequenceLength();
                if (length == 0) {
                    return false;
                }
                if (out) {
                    out->append(m_text.data() + m_at, length);
                }
                m_at += length;
            } else {
                return false;  // a control character must be escaped
            }
        }
    }

    // A string value is kept in `field`; any other value leaves it empty (the member counts as
    // missing).
    bool optionalText(std::optional<std::string>& field, int depth)
    {
        if (!peek('"')) {
            field.reset();
            return skipValue(depth);
        }
        field.emplace();
        return string(&*field);
    }

    // The string at the current position as a view: of the text itself when it holds no
    // escape, else of its decoded value, which the next call replaces.
    [[gnu::always_inline]] bool stringView(std::string_view& value)
    {
        const std::size_t start = m_at + 1;
        m_at = start;
        skipPlainRun();
        if (m_at < m_text.size() && m_text[m_at] == '"') {
            value = std::string_view(m_text.data() + start, m_at - start);
            ++m_at;
            return true;
        }
        m_at = start - 1;
        m_decoded.clear();
        if (!string(&m_decoded)) {
            return false;
        }
        value = m_decoded;
        return true;
    }

private:
    // Moves past printable ASCII other than '"' and '\\', many bytes at a time where it can.
    [[gnu::always_inline]] void skipPlainRun()
    {
#if defined(__SSE2__)
        while (m_at + 16 <= m_text.size()) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text.data() + m_at));
            // Compared as signed bytes, those from 0x80 up are negative: one comparison finds
            // them and the control characters.
            const __m128i stops = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                               _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
            if (mask != 0) {
                m_at += std::size_t(std::countr_zero(mask));
                return;
            }
            m_at += 16;
        }
#else
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t high = 0x8080808080808080u;
        const auto hasZeroByte = [](std::uint64_t word) { return (word - ones) & ~word & high; };
        while (m_at + 8 <= m_text.size()) {
            std::uint64_t word;
            std::memcpy(&word, m_text.data() + m_at, 8);
            // A byte below 0x20, at or above 0x80, '"' or '\\' sets the high bit of its lane.
            // Borrows can set lanes above a true one too, never below: the lowest is exact.
            const std::uint64_t stops = ((word - ones * 0x20) & ~word & high) | (word & high)
                                        | hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\'));
            if (stops != 0) {
                if constexpr (std::endian::native == std::endian::little) {
                    m_at += std::size_t(std::countr_zero(stops)) / 8;
                    return;
                }
                break;
            }
            m_at += 8;
        }
#endif
        while (m_at < m_text.size() && plain(m_text[m_at])) {
            ++m_at;
        }
    }

    static bool plain(char c)
    {
        static constexpr auto table = [] {
            std::array<bool, 256> plainBytes {};
            for (int byte = 0x20; byte < 0x80; ++byte) {
                plainBytes[std::size_t(byte)] = byte != '"' && byte != '\\';
            }
            return plainBytes;
        }();
        return table[static_cast<unsigned char>(c)];
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    // Integers and decimals short enough that no reading of them can overflow.
    bool number()
    {
        const auto digits = [&] {
            const std::size_t start = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
                ++m_at;
            }
            return m_at - start;
        };
        take('-');
        const std::size_t start = m_at;
        const std::size_t whole = digits();
        if (whole == 0 || whole > 18 || (whole > 1 && m_text[start] == '0')) {
            return false;
        }
        if (take('.') && digits() == 0) {
            return false;
        }
        return !(peek('e') || peek('E'));
    }

    bool escape(std::string* out)
    {
        if (m_at + 1 >= m_text.size()) {
            return false;
        }
        const char kind = m_text[m_at + 1];
        m_at += 2;
        char single = 0;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            single = kind;
            break;
        case 'b':
            single = '\b';
            break;
        case 'f':
            single = '\f';
            break;
        case 'n':
            single = '\n';
            break;
        case 'r':
            single = '\r';
            break;
        case 't':
            single = '\t';
            break;
        case 'u':
            return unicodeEscape(out);
        default:
            return false;
        }
        if (out) {
            out->push_back(single);
        }
        return true;
    }

    // "\uXXXX", or two of them for a character beyond the Basic Multilingual Plane; a surrogate
    // without its partner is refused, as the general parser refuses it.
    bool unicodeEscape(std::string* out)
    {
        const auto first = hex4();
        if (!first) {
            return false;
        }
        char32_t scalar = *first;
        if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
            return false;
        }
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            if (m_text.substr(m_at, 2) != "\\u") {
                return false;
            }
            m_at += 2;
            const auto second = hex4();
            if (!second || *second < 0xDC00 || *second > 0xDFFF) {
                return false;
            }
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*second - 0xDC00);
        }
        if (out) {
            appendUtf8(*out, scalar);
        }
        return true;
    }

    std::optional<char32_t> hex4()
    {
        if (m_at + 4 > m_text.size()) {
            return std::nullopt;
        }
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= char32_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= char32_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= char32_t(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    static void appendUtf8(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }

    // The length of the well-formed UTF-8 sequence at the current position (Unicode's table
    // 3-7), or 0.
    std::size_t utf8SequenceLength() const
    {
        const auto at = [&](std::size_t i) -> unsigned {
            return m_at + i < m_text.size() ? static_cast<unsigned char>(m_text[m_at + i]) : 0u;
        };
        const auto within = [](unsigned byte, unsigned low, unsigned high) { return byte >= low && byte <= high; };
        const unsigned lead = at(0);
        if (within(lead, 0xC2, 0xDF)) {
            return within(at(1), 0x80, 0xBF) ? 2 : 0;
        }
        if (within(lead, 0xE0, 0xEF)) {
            const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned high = lead == 0xED ? 0x9F : 0xBF;
            return within(at(1), low, high) && within(at(2), 0x80, 0xBF) ? 3 : 0;
        }
        if (within(lead, 0xF0, 0xF4)) {
            const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
            return within(at(1), low, high) && within(at(2), 0x80, 0xBF) && within(at(3), 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    [[gnu::always_inline]] bool take(char c)
    {
        if (!peek(c)) {
            return false;
        }
        ++m_at;
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::string m_decoded;
};
