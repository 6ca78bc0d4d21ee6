#include "MandarinPinyinNormalizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/CjkText.h"

#include <unicode/uchar.h>

#include <unordered_map>

namespace vocalbrook {

namespace {

struct Mark {
    char base;
    int tone;  // 0: the row gives no tone
};

const std::unordered_map<char32_t, Mark>& toneMarks()
{
    static const std::unordered_map<char32_t, Mark> table{
        {0x0101, {'a', 1}}, {0x00E1, {'a', 2}}, {0x01CE, {'a', 3}}, {0x00E0, {'a', 4}},
        {0x0113, {'e', 1}}, {0x00E9, {'e', 2}}, {0x011B, {'e', 3}}, {0x00E8, {'e', 4}},
        {0x016B, {'u', 1}}, {0x00FA, {'u', 2}}, {0x01D4, {'u', 3}}, {0x00F9, {'u', 4}},
        {0x012B, {'i', 1}}, {0x00ED, {'i', 2}}, {0x01D0, {'i', 3}}, {0x00EC, {'i', 4}},
        {0x014D, {'o', 1}}, {0x00F3, {'o', 2}}, {0x01D2, {'o', 3}}, {0x00F2, {'o', 4}},
        {0x01D6, {'v', 1}}, {0x01D8, {'v', 2}}, {0x01DA, {'v', 3}}, {0x01DC, {'v', 4}},
        {0x00FC, {'v', 0}}, {0x0144, {'n', 2}}, {0x0148, {'n', 3}}, {0x01F9, {'n', 4}},
        {0x1E3F, {'m', 2}},
    };
    return table;
}

}  // namespace

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(std::string_view toneMarked)
{
    Syllable syllable;
    // Composed form first, so a letter with a combining mark meets its precomposed row.
    for (const auto& c : cjk::graphemes(cjk::nfc(toneMarked))) {
        const auto all = cjk::scalars(c);
        if (all.size() == 1) {
            const auto it = toneMarks().find(all[0].value);
            if (it != toneMarks().end()) {
                syllable.base += it->second.base;
                if (it->second.tone != 0) syllable.tone = it->second.tone;
                continue;
            }
        }
        syllable.base += c;
    }
    return syllable;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view toneDigit)
{
    const auto chars = cjk::graphemes(toneDigit);
    if (chars.empty()) return std::nullopt;
    const std::string& last = chars.back();
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    Syllable syllable;
    syllable.tone = last[0] - '0';
    if (chars.size() == 1) return std::nullopt;
    for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
        const std::string c = cjk::nfc(chars[i]);
        const auto all = cjk::scalars(c);
        if (all.size() != 1) return std::nullopt;
        const auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(all[0].value)));
        if (lower == 0x00FC) syllable.base += 'v';
        else if (lower >= U'a' && lower <= U'z') syllable.base += static_cast<char>(lower);
        else return std::nullopt;
    }
    return syllable;
}

std::ostream& operator<<(std::ostream& os, const MandarinPinyinNormalizer::Syllable& s)
{
    return os << s.base << s.tone << (s.erhua ? "+er" : "");
}

}  // namespace vocalbrook
