#include "Vocalbrook/TTS/DozuraZed/G2P/English/EnglishTextNormalizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/SSML/SayAsInterpreter.h"

#include <unicode/localpointer.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vocalbrook::EnglishTextNormalizer {

namespace {

using Groups = std::vector<std::string>;
using Transform = std::optional<std::string> (*)(const Groups&);

std::unique_ptr<const icu::RegexPattern> compiled(const char* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    if (U_FAILURE(status)) return nullptr;
    return made;
}

#define GUARD R"((?<![A-Za-z0-9.,:]))"

struct Patterns {
    std::unique_ptr<const icu::RegexPattern> meridiem{compiled(GUARD R"((1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))")};
    std::unique_ptr<const icu::RegexPattern> decade{compiled(GUARD R"('?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))")};
    std::unique_ptr<const icu::RegexPattern> decimal{compiled(GUARD R"(([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))")};
    std::unique_ptr<const icu::RegexPattern> ordinal{compiled(GUARD R"(([0-9]+)(st|nd|rd|th)(?![A-Za-z]))")};
    std::unique_ptr<const icu::RegexPattern> leadingZero{compiled(GUARD R"((0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))")};
    std::unique_ptr<const icu::RegexPattern> year{compiled(GUARD R"(([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))")};
    std::unique_ptr<const icu::RegexPattern> cardinal{compiled(GUARD R"(([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))")};
};

#undef GUARD

const Patterns& patterns()
{
    static const Patterns built;
    return built;
}

bool containsDigit(std::string_view text)
{
    for (const char32_t c : G2PUnicode::scalars(text)) {
        if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
    }
    return false;
}

// The interpreter's words, or nothing when it could not read the content.
std::optional<std::string> reading(const std::string& content, std::string_view kind, bool splitHyphens = true)
{
    std::string words = SayAsInterpreter::interpret(content, kind);
    if (splitHyphens) words = G2PUnicode::replacingAll(std::move(words), "-", " ");
    if (containsDigit(words)) return std::nullopt;
    return words;
}

template <typename Integer>
std::optional<Integer> parsed(const std::string& digits)
{
    Integer value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string pluralizeLastWord(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(' ', start);
        auto piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) words.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (words.empty()) return text;
    auto& last = words.back();
    if (last.ends_with('y')) {
        last.pop_back();
        last += "ies";
    } else {
        last += 's';
    }
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

std::optional<std::string> spellMeridiemTime(const Groups& groups)
{
    auto time = reading(groups[1] + ":" + groups[2], "time");
    if (!time) return std::nullopt;
    return *time + (G2PUnicode::lowercased(groups[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> spellDecade(const Groups& groups)
{
    const std::string& digits = groups[1];
    if (!digits.ends_with('0')) return std::nullopt;
    const auto value = parsed<std::int64_t>(digits);
    if (!value || *value == 0) return std::nullopt;
    auto words = reading(digits, digits.size() == 4 ? "year" : "cardinal");
    if (!words || words->empty()) return std::nullopt;
    return pluralizeLastWord(*words);
}

std::optional<std::string> spellDecimal(const Groups& groups)
{
    const auto whole = reading(groups[1], "cardinal");
    const auto fraction = reading(groups[2], "digits", false);
    if (!whole || !fraction) return std::nullopt;
    return *whole + " point " + *fraction;
}

std::optional<std::string> spellOrdinal(const Groups& groups)
{
    const auto value = parsed<std::int64_t>(groups[1]);
    if (!value) return std::nullopt;
    const std::int64_t n = *value;
    std::string_view expected = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1) expected = "st";
        else if (n % 10 == 2) expected = "nd";
        else if (n % 10 == 3) expected = "rd";
    }
    if (G2PUnicode::lowercased(groups[2]) != expected) return std::nullopt;
    return reading(groups[1], "ordinal");
}

std::optional<std::string> spellLeadingZero(const Groups& groups) { return reading(groups[1], "digits", false); }

std::optional<std::string> spellYear(const Groups& groups)
{
    const auto value = parsed<int>(groups[1]);
    if (!value || *value < 1000 || *value > 2099) return std::nullopt;
    return reading(groups[1], "year");
}

std::optional<std::string> spellCardinal(const Groups& groups) { return reading(groups[1], "cardinal"); }

// One rule over the whole text; matches are replaced from the last so earlier offsets hold.
std::string apply(const icu::RegexPattern* pattern, std::string text, Transform transform)
{
    if (!pattern) return text;
    struct Found {
        std::size_t begin;
        std::size_t end;
        Groups groups;
    };
    std::vector<Found> found;
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::LocalUTextPointer input(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
        if (U_FAILURE(status) || !matcher) return text;
        matcher->reset(input.getAlias());
        while (matcher->find(status) && U_SUCCESS(status)) {
            Found match{static_cast<std::size_t>(matcher->start64(status)), static_cast<std::size_t>(matcher->end64(status)), {}};
            for (int group = 0; group <= matcher->groupCount(); ++group) {
                const auto begin = matcher->start64(group, status);
                const auto end = matcher->end64(group, status);
                match.groups.push_back(begin < 0 || end < begin
                                           ? std::string()
                                           : text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
            }
            if (U_FAILURE(status)) break;
            found.push_back(std::move(match));
        }
    }
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (auto replacement = transform(it->groups)) text.replace(it->begin, it->end - it->begin, *replacement);
    }
    return text;
}

}  // namespace

std::string normalize(std::string_view text)
{
    const auto& p = patterns();
    std::string out(text);
    out = apply(p.meridiem.get(), std::move(out), spellMeridiemTime);
    out = apply(p.decade.get(), std::move(out), spellDecade);
    out = apply(p.decimal.get(), std::move(out), spellDecimal);
    out = apply(p.ordinal.get(), std::move(out), spellOrdinal);
    out = apply(p.leadingZero.get(), std::move(out), spellLeadingZero);
    out = apply(p.year.get(), std::move(out), spellYear);
    out = apply(p.cardinal.get(), std::move(out), spellCardinal);
    return out;
}

}  // namespace vocalbrook::EnglishTextNormalizer
