#include "JapaneseNumberReader.h"

#include <algorithm>
#include <map>
#include <vector>

namespace vocalbrook {

namespace {

using Digits = std::vector<char>;

const std::map<std::string, std::string, std::less<>>& table()
{
    static const std::map<std::string, std::string, std::less<>> entries{
        {".", "てん"}, {"0", "ゼロ"}, {"1", "いち"}, {"2", "に"}, {"3", "さん"}, {"4", "よん"},
        {"5", "ご"}, {"6", "ろく"}, {"7", "なな"}, {"8", "はち"}, {"9", "きゅう"}, {"10", "じゅう"},
        {"100", "ひゃく"}, {"1000", "せん"}, {"10000", "まん"}, {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"}, {"01000", "いっせん"},
    };
    return entries;
}

std::string entry(std::string_view key)
{
    const auto it = table().find(key);
    return it == table().end() ? std::string() : it->second;
}

std::string join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string one(char d) { return entry(std::string(1, d)); }

std::string two(char d0, char d1)
{
    if (d0 == '0') return one(d1);
    if (d0 == '1' && d1 == '0') return entry("10");
    if (d0 == '1') return join({entry("10"), one(d1)});
    if (d1 == '0') return join({one(d0), entry("10")});
    return join({one(d0), entry("10"), one(d1)});
}

std::string three(char d0, char d1, char d2)
{
    std::string head;
    switch (d0) {
    case '1': head = entry("100"); break;
    case '3': head = entry("300"); break;
    case '6': head = entry("600"); break;
    case '8': head = entry("800"); break;
    default: head = join({one(d0), entry("100")});
    }
    std::string tail;
    if (d1 == '0') tail = d2 == '0' ? std::string() : one(d2);
    else tail = two(d1, d2);
    return join({head, tail});
}

std::string four(Digits digits, bool standalone)
{
    if (digits == Digits{'0', '0', '0', '0'}) return {};
    while (!digits.empty() && digits.front() == '0') digits.erase(digits.begin());
    if (digits.size() == 1) return one(digits[0]);
    if (digits.size() == 2) return two(digits[0], digits[1]);
    if (digits.size() == 3) return three(digits[0], digits[1], digits[2]);
    if (digits.size() != 4) return {};
    std::string head;
    switch (digits[0]) {
    case '1': head = standalone ? entry("1000") : entry("01000"); break;
    case '3': head = entry("3000"); break;
    case '8': head = entry("8000"); break;
    default: head = join({one(digits[0]), entry("1000")});
    }
    std::string tail;
    if (digits[1] == '0' && digits[2] == '0' && digits[3] == '0') tail = {};
    else if (digits[1] == '0') tail = two(digits[2], digits[3]);
    else tail = three(digits[1], digits[2], digits[3]);
    return join({head, tail});
}

std::string longNumber(const Digits& digits)
{
    const std::size_t prefixLength = digits.size() - 4;
    const Digits prefix(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(prefixLength));
    const Digits tail(digits.end() - 4, digits.end());
    std::string head;
    const std::string man = entry("10000");
    switch (prefixLength) {
    case 1: head = join({one(prefix[0]), man}); break;
    case 2: head = join({two(prefix[0], prefix[1]), man}); break;
    case 3: head = join({three(prefix[0], prefix[1], prefix[2]), man}); break;
    case 4: head = join({four(prefix, false), man}); break;
    default: {
        const Digits rest(prefix.begin() + 1, prefix.end());
        const bool allZero = std::all_of(rest.begin(), rest.end(), [](char c) { return c == '0'; });
        head = join({one(prefix[0]), entry("100000000"), four(rest, false)});
        if (!allZero) head = join({head, man});
    }
    }
    return join({head, four(tail, false)});
}

std::string convert(const Digits& digits)
{
    switch (digits.size()) {
    case 1: return one(digits[0]);
    case 2: return two(digits[0], digits[1]);
    case 3: return three(digits[0], digits[1], digits[2]);
    case 4: return four(digits, true);
    default: return longNumber(digits);
    }
}

}  // namespace

std::string JapaneseNumberReader::hiragana(std::string_view text)
{
    Digits digits;
    for (const char c : text)
        if (c != ',') digits.push_back(c);
    if (digits.empty()) return {};
    if (digits.size() > 9) {
        std::string out;
        for (const char c : digits) out += one(c);
        return out;
    }
    while (digits.size() > 1 && digits.front() == '0') digits.erase(digits.begin());
    std::string reading = convert(digits);
    std::erase(reading, ' ');
    return reading;
}

}  // namespace vocalbrook
