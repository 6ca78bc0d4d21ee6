#include "Vocalbrook/TTS/SSML/SayAsInterpreter.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/SSML/HorizontalSpace.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <vector>

namespace vocalbrook::SayAsInterpreter {

namespace {

constexpr std::array<std::string_view, 19> kOrdinalWords{
    "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
    "eleventh", "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth",
    "eighteenth", "nineteenth"};

constexpr std::array<std::string_view, 10> kDigitWords{
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

constexpr std::array<std::string_view, 12> kMonthNames{
    "January", "February", "March", "April", "May", "June", "July", "August", "September",
    "October", "November", "December"};

bool isNumeric(char32_t c) noexcept
{
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string trimHorizontal(std::string_view text) { return HorizontalSpace::trimmed(text); }

// An optional sign and ASCII digits that fit 64 bits; nothing else.
std::optional<std::int64_t> parse(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read with the sign so the most negative value still fits.
    std::string signedText = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc{} || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

// The characters whose first scalar is numeric, plus "-" when asked.
std::string keepNumbers(std::string_view text, bool keepHyphen)
{
    std::string kept;
    for (const auto& grapheme : G2PUnicode::graphemes(text)) {
        const auto scalars = G2PUnicode::scalars(grapheme);
        if (scalars.empty()) continue;
        if (isNumeric(scalars.front()) || (keepHyphen && grapheme == "-")) kept += grapheme;
    }
    return kept;
}

const icu::RuleBasedNumberFormat* spellOutFormatter()
{
    static const std::unique_ptr<icu::RuleBasedNumberFormat> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::RuleBasedNumberFormat>();
        made->setMaximumFractionDigits(0);
        made->setRoundingMode(icu::NumberFormat::kRoundDown);
        return made;
    }();
    return formatter.get();
}

std::string ordinalWord(std::int64_t n)
{
    if (n >= 1 && n <= 19) return std::string(kOrdinalWords[static_cast<std::size_t>(n - 1)]);
    std::string words = spell(n);
    if (words.empty()) return std::to_string(n) + "th";
    const std::int64_t lastTwo = n % 100;
    const std::int64_t last = n % 10;
    const auto replaceTail = [&](std::string_view ending, std::string_view with) {
        if (words.size() >= ending.size() && words.ends_with(ending)) {
            words.replace(words.size() - ending.size(), ending.size(), with);
            return true;
        }
        return false;
    };
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
        const auto cut = words.find_last_of(" -");
        const std::string_view replacement = lastTwo == 11 ? "eleventh" : lastTwo == 12 ? "twelfth" : "thirteenth";
        return (cut == std::string::npos ? std::string() : words.substr(0, cut + 1)) + std::string(replacement);
    }
    if (last == 0 && replaceTail("y", "ieth")) return words;
    if (last == 1 && replaceTail("one", "first")) return words;
    if (last == 2 && replaceTail("two", "second")) return words;
    if (last == 3 && replaceTail("three", "third")) return words;
    if (last == 5 && replaceTail("five", "fifth")) return words;
    if (last == 8 && replaceTail("eight", "eighth")) return words;
    if (last == 9 && replaceTail("nine", "ninth")) return words;
    return words + "th";
}

std::string yearWords(std::int64_t y)
{
    if (y < 1000 || y > 9999) return spell(y);
    if (y == 2000) return "two thousand";
    const std::int64_t lastTwo = y % 100;
    if (lastTwo == 0) return spell(y / 100) + " hundred";
    if (y >= 2001 && y <= 2009) return "two thousand " + spell(lastTwo);
    if (lastTwo >= 10) return spell(y / 100) + " " + spell(lastTwo);
    return spell(y / 100) + " oh " + spell(lastTwo);
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string readDigits(std::string_view text)
{
    std::vector<std::string> words;
    for (const auto& grapheme : G2PUnicode::graphemes(text)) {
        const auto value = parse(grapheme);
        if (value && *value >= 0 && *value <= 9) words.emplace_back(kDigitWords[static_cast<std::size_t>(*value)]);
    }
    return joined(words);
}

std::string readCharacters(std::string_view text) { return joined(G2PUnicode::graphemes(text)); }

// A number with one decimal point reads the point and then its digits one by one; without one,
// separators drop out and the digits read as one whole number.
std::string readCardinal(const std::string& text)
{
    std::string kept;
    for (const auto& grapheme : G2PUnicode::graphemes(text)) {
        const auto scalars = G2PUnicode::scalars(grapheme);
        if (!scalars.empty() && (isNumeric(scalars.front()) || grapheme == "-" || grapheme == ".")) kept += grapheme;
    }
    const auto point = kept.find('.');
    if (point != std::string::npos && kept.find('.', point + 1) == std::string::npos) {
        const std::string whole = kept.substr(0, point);
        const std::string fraction = kept.substr(point + 1);
        const auto value = whole.empty() || whole == "-" ? std::optional<std::int64_t>(0) : parse(whole);
        const bool fractionIsDigits = !fraction.empty() && fraction.find_first_not_of("0123456789") == std::string::npos;
        if (value && fractionIsDigits) {
            const bool negative = whole.starts_with('-') && *value == 0;  // "-0.5" keeps its sign
            return (negative ? "minus " : "") + spell(*value) + " point " + readDigits(fraction);
        }
    }
    const auto value = parse(keepNumbers(text, true));
    return value ? spell(*value) : text;
}

std::string readOrdinal(const std::string& text)
{
    const auto value = parse(keepNumbers(text, false));
    return value ? ordinalWord(*value) : text;
}

std::string readYear(const std::string& text, std::string_view content)
{
    const auto value = parse(keepNumbers(text, false));
    return value ? yearWords(*value) : std::string(content);
}

std::unique_ptr<const icu::RegexPattern> compiled(const char* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    if (U_FAILURE(status)) return nullptr;
    return made;
}

struct Patterns {
    std::unique_ptr<const icu::RegexPattern> digits{compiled(R"(\d+)")};
    std::unique_ptr<const icu::RegexPattern> minutes{compiled(R"((\d+)')")};
    std::unique_ptr<const icu::RegexPattern> seconds{compiled(R"re((\d+)")re")};
};

const Patterns& patterns()
{
    static const Patterns built;
    return built;
}

std::string utf8Of(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Group `group` of every match, left to right.
std::vector<std::string> matchesOf(const icu::RegexPattern* pattern, std::string_view text, int group, bool firstOnly)
{
    std::vector<std::string> found;
    if (!pattern) return found;
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        found.push_back(utf8Of(matcher->group(group, status)));
        if (firstOnly) break;
    }
    return found;
}

std::optional<std::string> monthName(std::int64_t month)
{
    if (month < 1 || month > 12) return std::nullopt;
    return std::string(kMonthNames[static_cast<std::size_t>(month - 1)]);
}

std::string readDate(const std::string& text, const std::optional<std::string>& format)
{
    std::vector<std::int64_t> parts;
    for (const auto& digits : matchesOf(patterns().digits.get(), text, 0, false)) {
        if (const auto value = parse(digits)) parts.push_back(*value);
    }
    if (parts.empty()) return text;
    std::string order = format ? G2PUnicode::lowercased(*format) : "mdy";
    if (order != "mdy" && order != "dmy" && order != "ymd" && order != "md" && order != "dm" && order != "y"
        && order != "m" && order != "d") {
        order = "mdy";
    }
    if (parts.size() < order.size()) return text;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < order.size(); ++i) {
        switch (order[i]) {
        case 'm': {
            const auto month = monthName(parts[i]);
            if (!month) return text;
            words.push_back(*month);
            break;
        }
        case 'd': words.push_back(ordinalWord(parts[i])); break;
        default: words.push_back(yearWords(parts[i])); break;
        }
    }
    const auto reading = joined(words);
    return reading.empty() ? text : reading;
}

std::vector<std::string> splitDropEmpty(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string readTime(const std::string& text)
{
    if (text.find('\'') != std::string::npos || text.find('"') != std::string::npos) {
        const auto first = [&](const icu::RegexPattern* pattern) -> std::int64_t {
            const auto found = matchesOf(pattern, text, 1, true);
            if (found.empty()) return 0;
            return parse(found.front()).value_or(0);
        };
        const std::int64_t minutes = first(patterns().minutes.get());
        const std::int64_t seconds = first(patterns().seconds.get());
        std::vector<std::string> parts;
        if (minutes >= 1) parts.push_back(spell(minutes) + (minutes == 1 ? " minute" : " minutes"));
        if (seconds >= 1) parts.push_back(spell(seconds) + (seconds == 1 ? " second" : " seconds"));
        return parts.empty() ? text : joined(parts);
    }
    if (text.find(':') == std::string::npos) return text;
    std::vector<std::int64_t> values;
    for (const auto& piece : splitDropEmpty(text, ':')) {
        if (const auto value = parse(trimHorizontal(piece))) values.push_back(*value);
    }
    if (values.size() < 2) return text;
    const std::int64_t hour = values[0];
    const std::int64_t minute = values[1];
    if (minute == 0) return spell(hour) + " o'clock";
    if (minute >= 1 && minute <= 9) return spell(hour) + " oh " + spell(minute);
    return spell(hour) + " " + spell(minute);
}

std::string readTelephone(const std::string& text) { return readDigits(keepNumbers(text, false)); }

std::optional<std::string> simpleFraction(std::string_view text)
{
    const auto pieces = splitDropEmpty(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto n = parse(trimHorizontal(pieces[0]));
    const auto d = parse(trimHorizontal(pieces[1]));
    if (!n || !d || *d < 1) return std::nullopt;
    if (*d == 2 || *d == 4) {
        const std::string_view singular = *d == 2 ? "half" : "quarter";
        const std::string_view plural = *d == 2 ? "halves" : "quarters";
        if (*n == 1) return "one " + std::string(singular);
        return spell(*n) + " " + std::string(plural);
    }
    return spell(*n) + " " + ordinalWord(*d) + (*n == 1 ? "" : "s");
}

std::string readFraction(const std::string& text)
{
    std::string spaced = text;
    for (auto& c : spaced) {
        if (c == '+') c = ' ';
    }
    const auto pieces = splitDropEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parse(pieces[0]);
        const auto rest = simpleFraction(pieces[1]);
        if (whole && rest) return spell(*whole) + " and " + *rest;
    }
    return simpleFraction(text).value_or(text);
}

}  // namespace

std::string spell(std::int64_t value)
{
    static std::mutex formatterMutex;  // format() is const, but ICU does not promise it is reentrant
    const auto* formatter = spellOutFormatter();
    std::string words;
    if (formatter) {
        icu::UnicodeString out;
        {
            const std::scoped_lock lock(formatterMutex);
            formatter->format(static_cast<int64_t>(value), out);
        }
        words = utf8Of(out);
    }
    return words.empty() ? std::to_string(value) : words;
}

std::string interpret(std::string_view content, std::string_view interpretAs, const std::optional<std::string>& format)
{
    const std::string kind = G2PUnicode::lowercased(trimHorizontal(interpretAs));
    const std::string text = trimHorizontal(content);
    if (kind == "characters" || kind == "spell-out") return readCharacters(text);
    if (kind == "cardinal" || kind == "number") return readCardinal(text);
    if (kind == "ordinal") return readOrdinal(text);
    if (kind == "year") return readYear(text, content);
    if (kind == "digits") return readDigits(text);
    if (kind == "date") return readDate(text, format);
    if (kind == "time") return readTime(text);
    if (kind == "telephone") return readTelephone(text);
    if (kind == "fraction") return readFraction(text);
    return std::string(content);
}

}  // namespace vocalbrook::SayAsInterpreter
