#include "MandarinNumberNormalizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/CjkText.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace vocalbrook {

namespace {

constexpr std::array<std::string_view, 10> digitWords{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<std::string_view, 4> groupWords{"", "万", "亿", "兆"};

using Captures = std::vector<std::string>;
using Transform = std::function<std::string(const Captures&)>;

std::optional<std::int64_t> parseInt64(std::string_view s)
{
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string fourDigitChunk(int g, bool isHighest)
{
    if (g == 0) return {};
    const int a = g / 1000, b = g / 100 % 10, c = g / 10 % 10, d = g % 10;
    std::string out;
    if (a > 0) out += std::string(digitWords[a]) + "千";
    if (b > 0) out += std::string(digitWords[b]) + "百";
    if (c > 0) {
        if (a > 0 && b == 0) out += "零";
        if (isHighest && g >= 10 && g <= 19) out += "十";
        else out += std::string(digitWords[c]) + "十";
    }
    if (d > 0) {
        if (c == 0 && (a > 0 || b > 0)) out += "零";
        out += digitWords[d];
    }
    return out;
}

std::string intToHanzi(const std::string& s)
{
    const auto value = parseInt64(s);
    return value ? MandarinNumberNormalizer::cardinal(*value) : s;
}

icu::UnicodeString unicode(std::string_view s)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string apply(std::string_view pattern, const Transform& transform, const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(unicode(pattern), 0, status));
    if (U_FAILURE(status) || !compiled) {
        std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %.*s\n", static_cast<int>(pattern.size()), pattern.data());
        std::abort();
    }
    const icu::UnicodeString input = unicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return text;
    icu::UnicodeString result;
    int32_t previousEnd = 0;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
        matched = true;
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        result.append(input, previousEnd, start - previousEnd);
        Captures captures;
        for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
            if (matcher->start(g, status) < 0) captures.emplace_back();
            else captures.push_back(utf8(matcher->group(g, status)));
        }
        result.append(unicode(transform(captures)));
        previousEnd = end;
    }
    if (!matched) return text;
    result.append(input, previousEnd, input.length() - previousEnd);
    return utf8(result);
}

struct Rule {
    std::string_view pattern;
    Transform transform;
};

const std::vector<Rule>& pipeline()
{
    using N = MandarinNumberNormalizer;
    static const std::vector<Rule> rules{
        {R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])",
         [](const Captures& c) { return N::digitString(c[1]) + "年" + intToHanzi(c[2]) + "月" + intToHanzi(c[3]) + "日"; }},
        {R"((\d{4})年(\d{1,2})月)", [](const Captures& c) { return N::digitString(c[1]) + "年" + intToHanzi(c[2]) + "月"; }},
        {R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)",
         [](const Captures& c) { return N::digitString(c[1]) + "年" + intToHanzi(c[2]) + "月" + intToHanzi(c[3]) + "日"; }},
        {R"((\d{4})年)", [](const Captures& c) { return N::digitString(c[1]) + "年"; }},
        {R"((\d{1,2}):(\d{2}):(\d{2}))",
         [](const Captures& c) { return intToHanzi(c[1]) + "点" + intToHanzi(c[2]) + "分" + intToHanzi(c[3]) + "秒"; }},
        {R"((\d{1,2}):(\d{2}))", [](const Captures& c) { return intToHanzi(c[1]) + "点" + intToHanzi(c[2]) + "分"; }},
        {R"([¥￥](\d+(?:\.\d+)?))", [](const Captures& c) { return N::decimal(c[1]) + "元"; }},
        {R"(\$(\d+(?:\.\d+)?))", [](const Captures& c) { return N::decimal(c[1]) + "美元"; }},
        {R"(€(\d+(?:\.\d+)?))", [](const Captures& c) { return N::decimal(c[1]) + "欧元"; }},
        {R"(£(\d+(?:\.\d+)?))", [](const Captures& c) { return N::decimal(c[1]) + "英镑"; }},
        {R"((\d+(?:\.\d+)?)%)", [](const Captures& c) { return "百分之" + N::decimal(c[1]); }},
        {R"((\d+)/(\d+))", [](const Captures& c) { return intToHanzi(c[2]) + "分之" + intToHanzi(c[1]); }},
        {R"(\d+\.\d+)", [](const Captures& c) { return N::decimal(c[0]); }},
        {R"(\d+)", [](const Captures& c) { return intToHanzi(c[0]); }},
    };
    return rules;
}

}  // namespace

std::string MandarinNumberNormalizer::normalize(std::string_view text)
{
    std::string out(text);
    for (const auto& rule : pipeline()) out = apply(rule.pattern, rule.transform, out);
    return out;
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value)
{
    if (value == 0) return std::string(digitWords[0]);
    if (value < 0) {
        // The smallest value has no negation: its digits are read one by one.
        if (value == std::numeric_limits<std::int64_t>::min()) return "负" + digitString(std::to_string(value).substr(1));
        return "负" + cardinal(-value);
    }
    if (value >= 10'000'000'000'000'000) return digitString(std::to_string(value));
    std::array<int, 4> groups{};
    for (std::size_t i = 0; i < 4; ++i) {
        groups[i] = static_cast<int>(value % 10000);
        value /= 10000;
    }
    std::string out;
    bool written = false;
    for (std::size_t i = 4; i-- > 0;) {
        const int g = groups[i];
        if (g == 0) continue;
        if (written && g < 1000) out += "零";
        out += fourDigitChunk(g, !written);
        out += groupWords[i];
        written = true;
    }
    return out;
}

std::string MandarinNumberNormalizer::decimal(std::string_view numeral)
{
    const auto dot = numeral.find('.');
    const std::string integerPart(numeral.substr(0, dot));
    std::string words;
    if (const auto value = parseInt64(integerPart)) words = cardinal(*value);
    else words = digitString(integerPart);
    if (dot == std::string_view::npos) return words;
    std::string fraction(numeral.substr(dot + 1));
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty() || fraction == "0") return words;
    return words + "点" + digitString(fraction);
}

std::string MandarinNumberNormalizer::digitString(std::string_view text)
{
    std::string out;
    for (const auto& s : cjk::scalars(text)) {
        if (s.value == U'-') out += "负";
        else if (s.value == U'.') out += "点";
        else if (const auto d = cjk::digitValue(s.value)) out += digitWords[static_cast<std::size_t>(*d)];
    }
    return out;
}

}  // namespace vocalbrook
