#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vocalbrook::LuxTtsEnglishNormalizer {

namespace {

constexpr std::array<std::string_view, 20> ones{
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

constexpr std::array<std::string_view, 10> tens{
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

constexpr std::array<std::pair<std::uint64_t, std::string_view>, 4> scales{{
    {1'000'000'000'000ULL, "trillion"},
    {1'000'000'000ULL, "billion"},
    {1'000'000ULL, "million"},
    {1'000ULL, "thousand"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> ordinalExceptions{{
    {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
    {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"},
}};

// Applied in this order: the three-dot runs come after the single marks they could overlap.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> punctuationMap{{
    {"\uFF0C", ","},
    {"\u3002", "."},
    {"\uFF01", "!"},
    {"\uFF1F", "?"},
    {"\uFF1B", ";"},
    {"\uFF1A", ":"},
    {"\u3001", ","},
    {"\u2018", "'"},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2019", "'"},
    {"\u22EF", "\u2026"},
    {"\u00B7\u00B7\u00B7", "\u2026"},
    {"\u30FB\u30FB\u30FB", "\u2026"},
    {"...", "\u2026"},
}};

// "mrs" before "mr" and "drs" after "dr": the word boundaries keep each from eating the other.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> abbreviations{{
    {"mrs", "misess"}, {"mr", "mister"}, {"dr", "doctor"}, {"st", "saint"}, {"co", "company"},
    {"jr", "junior"}, {"maj", "major"}, {"gen", "general"}, {"drs", "doctors"}, {"rev", "reverend"},
    {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"}, {"esq", "esquire"},
    {"ltd", "limited"}, {"col", "colonel"}, {"ft", "fort"}, {"etc", "et cetera"}, {"btw", "by the way"},
}};

using Pattern = std::unique_ptr<const icu::RegexPattern>;
using Groups = std::vector<std::string>;
using Transform = std::function<std::string(const Groups&)>;

Pattern compiled(std::string_view pattern, std::uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(source, flags, status));
    if (U_FAILURE(status)) return nullptr;
    return made;
}

struct Patterns {
    Pattern commaNumber{compiled(R"(([0-9][0-9\,]+[0-9]))", 0)};
    Pattern pounds{compiled(R"(£([0-9\,]*[0-9]+))", 0)};
    Pattern dollars{compiled(R"(\$([0-9\.\,]*[0-9]+))", 0)};
    Pattern fraction{compiled(R"(([0-9]+)/([0-9]+))", 0)};
    Pattern decimal{compiled(R"(([0-9]+\.[0-9]+))", 0)};
    Pattern percent{compiled(R"(([0-9\.\,]*[0-9]+%))", 0)};
    Pattern ordinal{compiled(R"([0-9]+(st|nd|rd|th))", 0)};
    Pattern number{compiled(R"([0-9]+)", 0)};
    std::vector<std::pair<Pattern, std::string_view>> abbreviationPatterns = [] {
        std::vector<std::pair<Pattern, std::string_view>> made;
        made.reserve(abbreviations.size());
        for (const auto& [abbreviation, expansion] : abbreviations) {
            made.emplace_back(compiled(std::string(R"(\b)") + std::string(abbreviation) + R"(\b)", UREGEX_CASE_INSENSITIVE), expansion);
        }
        return made;
    }();
};

// Compiled on first use; a function-local static is initialised once even under concurrent first use.
const Patterns& patterns()
{
    static const Patterns built;
    return built;
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Every non-overlapping match replaced by the transform of its groups (index 0 the whole match, a
// group that took no part empty), working from the last match back so earlier offsets hold.
std::string replace(const icu::RegexPattern* regex, std::string_view text, const Transform& transform)
{
    if (regex == nullptr) return std::string(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher) return std::string(text);

    struct Match {
        std::int32_t start = 0;
        std::int32_t end = 0;
        Groups groups;
    };
    std::vector<Match> matches;
    const std::int32_t groupCount = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match{matcher->start(status), matcher->end(status), {}};
        match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
        for (std::int32_t group = 0; group <= groupCount; ++group) {
            const std::int32_t from = matcher->start(group, status);
            const std::int32_t to = matcher->end(group, status);
            match.groups.push_back(from < 0 ? std::string() : utf8(unicode.tempSubStringBetween(from, to)));
        }
        matches.push_back(std::move(match));
    }
    if (matches.empty()) return std::string(text);
    matcher.reset();
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        const std::string replacement = transform(match->groups);
        unicode.replace(match->start, match->end - match->start, icu::UnicodeString::fromUTF8(replacement));
    }
    return utf8(unicode);
}

// A whole text of ASCII digits as a 64-bit integer; nothing when empty, not digits, or too long.
std::optional<std::int64_t> parsedInteger(std::string_view digits)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.front() == '-' || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string wordsOf(std::uint64_t n)
{
    if (n < 20) return std::string(ones[n]);
    if (n < 100) {
        std::string words(tens[n / 10]);
        if (n % 10 != 0) words += "-" + std::string(ones[n % 10]);
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(ones[n / 100]) + " hundred";
        if (n % 100 != 0) words += " " + wordsOf(n % 100);
        return words;
    }
    std::vector<std::string> chunks;
    for (const auto& [value, name] : scales) {
        if (n >= value) {
            chunks.push_back(wordsOf(n / value) + " " + std::string(name));
            n %= value;
        }
    }
    if (n > 0) chunks.push_back(wordsOf(n));
    std::string joined;
    for (const auto& chunk : chunks) {
        if (!joined.empty()) joined += ", ";
        joined += chunk;
    }
    return joined;
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to)
{
    return G2PUnicode::replacingAll(std::string(text), from, to);
}

}  // namespace

std::string cardinalWords(std::int64_t n)
{
    if (n < 0) {
        // The magnitude of the smallest value does not fit a signed integer; its unsigned one does.
        return "minus " + wordsOf(0 - static_cast<std::uint64_t>(n));
    }
    return wordsOf(static_cast<std::uint64_t>(n));
}

std::string ordinalize(std::string_view words)
{
    const std::size_t separator = words.find_last_of(" -");
    const std::string_view last = separator == std::string_view::npos ? words : words.substr(separator + 1);
    const std::string_view prefix = separator == std::string_view::npos ? std::string_view() : words.substr(0, separator);

    std::string ordinal;
    for (const auto& [cardinal, exception] : ordinalExceptions) {
        if (last == cardinal) ordinal = exception;
    }
    if (ordinal.empty()) {
        if (last.ends_with('y')) ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
        else ordinal = std::string(last) + "th";
    }
    if (prefix.empty()) return ordinal;
    return std::string(prefix) + words[separator] + ordinal;
}

std::string ordinalWords(std::string_view text)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const auto value = parsedInteger(text.substr(0, digits));
    if (!value) return std::string(text);
    return ordinalize(cardinalWords(*value));
}

std::string expandNumber(std::int64_t n)
{
    if (n > 1000 && n < 3000) {
        if (n == 2000) return " two thousand ";
        if (n > 2000 && n < 2010) return " two thousand " + cardinalWords(n % 100) + " ";
        if (n % 100 == 0) return " " + cardinalWords(n / 100) + " hundred ";
        if (n % 100 < 10) return " " + cardinalWords(n / 100) + " oh " + cardinalWords(n % 100) + " ";
        return " " + cardinalWords(n / 100) + " " + cardinalWords(n % 100) + " ";
    }
    return " " + cardinalWords(n) + " ";
}

std::string expandDollars(std::string_view amount)
{
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
        const std::size_t dot = amount.find('.', from);
        pieces.push_back(amount.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    if (pieces.size() >= 3) return " " + std::string(amount) + " dollars ";

    const std::int64_t dollars = parsedInteger(pieces[0]).value_or(0);
    const std::int64_t cents = pieces.size() > 1 ? parsedInteger(pieces[1]).value_or(0) : 0;
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        return " " + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit + " ";
    }
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarUnit + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centUnit + " ";
    return " zero dollars ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator)
{
    if (numerator == 1 && denominator == 2) return " one half ";
    if (numerator == 1 && denominator == 4) return " one quarter ";
    if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
    if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

std::string mapPunctuations(std::string_view text)
{
    std::string mapped(text);
    for (const auto& [from, to] : punctuationMap) mapped = G2PUnicode::replacingAll(std::move(mapped), from, to);
    return mapped;
}

std::string expandAbbreviations(std::string_view text)
{
    std::string expanded(text);
    for (const auto& [pattern, expansion] : patterns().abbreviationPatterns) {
        // The expansion goes in verbatim, never read as a replacement template.
        expanded = replace(pattern.get(), expanded, [&expansion](const Groups&) { return std::string(expansion); });
    }
    return expanded;
}

std::string normalizeNumbers(std::string_view text)
{
    const Patterns& rules = patterns();
    std::string out = replace(rules.commaNumber.get(), text, [](const Groups& g) { return replacingAll(g[1], ",", ""); });
    out = replace(rules.pounds.get(), out, [](const Groups& g) { return g[1] + " pounds"; });
    out = replace(rules.dollars.get(), out, [](const Groups& g) { return expandDollars(g[1]); });
    out = replace(rules.fraction.get(), out, [](const Groups& g) {
        return expandFraction(parsedInteger(g[1]).value_or(0), parsedInteger(g[2]).value_or(1));
    });
    out = replace(rules.decimal.get(), out, [](const Groups& g) { return replacingAll(g[1], ".", " point "); });
    out = replace(rules.percent.get(), out, [](const Groups& g) { return replacingAll(g[1], "%", " percent"); });
    out = replace(rules.ordinal.get(), out, [](const Groups& g) { return " " + ordinalWords(g[0]) + " "; });
    out = replace(rules.number.get(), out, [](const Groups& g) { return expandNumber(parsedInteger(g[0]).value_or(0)); });
    return out;
}

std::string normalize(std::string_view text)
{
    return normalizeNumbers(expandAbbreviations(mapPunctuations(text)));
}

}  // namespace vocalbrook::LuxTtsEnglishNormalizer
