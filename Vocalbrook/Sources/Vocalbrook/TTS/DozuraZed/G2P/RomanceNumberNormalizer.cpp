#include "Vocalbrook/TTS/DozuraZed/G2P/RomanceNumberNormalizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PRegex.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace vocalbrook::RomanceNumberNormalizer {

namespace {

constexpr std::array<std::string_view, 30> spanishUnits = {
    "cero", "un", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve",
    "diez", "once", "doce", "trece", "catorce", "quince", "dieciséis", "diecisiete", "dieciocho", "diecinueve",
    "veinte", "veintiún", "veintidós", "veintitrés", "veinticuatro", "veinticinco", "veintiséis", "veintisiete",
    "veintiocho", "veintinueve"};
constexpr std::array<std::string_view, 10> spanishTens = {"", "", "", "treinta", "cuarenta", "cincuenta",
                                                          "sesenta", "setenta", "ochenta", "noventa"};
constexpr std::array<std::string_view, 10> spanishHundreds = {
    "", "ciento", "doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos",
    "ochocientos", "novecientos"};
constexpr std::array<std::string_view, 20> frenchUnits = {
    "zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf",
    "dix", "onze", "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
constexpr std::array<std::string_view, 7> frenchTens = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

constexpr std::int64_t thousand = 1000;
constexpr std::int64_t million = 1000000;
constexpr std::int64_t milliard = 1000000000;
constexpr std::int64_t readableLimit = 1000000000000;  // 10^12: larger integers are spelled digit by digit

std::string spanishBelowThousand(std::int64_t n)
{
    if (n == 100) {
        return "cien";
    }
    std::string words;
    if (n >= 100) {
        words = spanishHundreds[static_cast<std::size_t>(n / 100)];
    }
    const std::int64_t r = n % 100;
    if (n == 0 || r > 0) {
        std::string part;
        if (r <= 29) {
            part = spanishUnits[static_cast<std::size_t>(r)];
        } else if (r % 10 == 0) {
            part = spanishTens[static_cast<std::size_t>(r / 10)];
        } else {
            part = std::string(spanishTens[static_cast<std::size_t>(r / 10)]) + " y " +
                   std::string(spanishUnits[static_cast<std::size_t>(r % 10)]);
        }
        words += words.empty() ? part : " " + part;
    }
    return words;
}

std::string frenchBelowHundred(std::int64_t n)
{
    const auto t = static_cast<std::size_t>(n / 10);
    const auto u = static_cast<std::size_t>(n % 10);
    if (n < 20) {
        return std::string(frenchUnits[static_cast<std::size_t>(n)]);
    }
    if (n < 70) {
        if (u == 0) {
            return std::string(frenchTens[t]);
        }
        if (u == 1) {
            return std::string(frenchTens[t]) + " et un";
        }
        return std::string(frenchTens[t]) + "-" + std::string(frenchUnits[u]);
    }
    if (n == 71) {
        return "soixante et onze";
    }
    if (n < 80) {
        return "soixante-" + std::string(frenchUnits[10 + u]);
    }
    if (n == 80) {
        return "quatre-vingts";
    }
    if (n < 90) {
        return "quatre-vingt-" + std::string(frenchUnits[u]);
    }
    return "quatre-vingt-" + std::string(frenchUnits[10 + u]);
}

std::string frenchBelowThousand(std::int64_t n)
{
    const std::int64_t r = n % 100;
    std::string words;
    if (n >= 100 && n < 200) {
        words = "cent";
    } else if (n >= 200) {
        // "cents" whenever the hundreds end the group, also before " mille".
        words = std::string(frenchUnits[static_cast<std::size_t>(n / 100)]) + (r == 0 ? " cents" : " cent");
    }
    if (n == 0 || r > 0) {
        const std::string part = frenchBelowHundred(r);
        words += words.empty() ? part : " " + part;
    }
    return words;
}

// Only ASCII digits parse, as a signed 64-bit integer; a sign or any other character does not.
std::optional<std::int64_t> parseInteger(std::string_view digits)
{
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::string_view groupSeparatorClass(Language language)
{
    return language == Language::spanish ? "[.]" : "[.\\u00A0\\u202F ]";
}

std::string spellCharacters(std::string_view text)
{
    std::string spelled;
    for (const auto& character : G2PUnicode::graphemes(text)) {
        if (!spelled.empty()) {
            spelled += ' ';
        }
        spelled += character;
    }
    return spelled;
}

std::string read(std::string_view match, Language language)
{
    const bool isSpanish = language == Language::spanish;
    std::string text(match);
    bool percent = false;
    if (text.ends_with('%')) {
        percent = true;
        text.pop_back();
        auto scalars = G2PUnicode::scalars(text);
        while (!scalars.empty() && G2PUnicode::isWhitespace(scalars.back())) {
            scalars.pop_back();
        }
        text = G2PUnicode::utf8(scalars);
    }

    std::string integerPart = text;
    std::optional<std::string> fraction;
    const std::string groupedPattern = "^\\d{1,3}(" + std::string(groupSeparatorClass(language)) + "\\d{3})+$";
    if (const auto comma = text.find(','); comma != std::string::npos) {
        integerPart = text.substr(0, comma);
        fraction = text.substr(comma + 1);
    } else if (G2PRegex::matchesWhole(text, groupedPattern)) {
        integerPart = text;
    } else if (const auto point = text.find('.'); point != std::string::npos) {
        integerPart = text.substr(0, point);
        fraction = text.substr(point + 1);
    }

    std::u32string digits;
    for (const char32_t scalar : G2PUnicode::scalars(integerPart)) {
        if (G2PUnicode::isNumber(scalar)) {
            digits.push_back(scalar);
        }
    }
    const auto value = parseInteger(G2PUnicode::utf8(digits));
    if (!value || *value >= readableLimit) {
        return spellCharacters(match);
    }

    std::string words = isSpanish ? spanish(*value) : french(*value);
    if (fraction && !fraction->empty()) {
        std::vector<std::string> fractionWords;
        std::size_t zeros = 0;
        while (zeros < fraction->size() && (*fraction)[zeros] == '0') {
            fractionWords.emplace_back(isSpanish ? "cero" : "zéro");
            ++zeros;
        }
        const std::string rest = fraction->substr(zeros);
        if (const auto restValue = parseInteger(rest); !rest.empty() && restValue) {
            fractionWords.push_back(isSpanish ? spanish(*restValue) : french(*restValue));
        }
        words += isSpanish ? " coma" : " virgule";
        words += " ";
        for (std::size_t i = 0; i < fractionWords.size(); ++i) {
            words += (i == 0 ? "" : " ") + fractionWords[i];
        }
    }
    if (percent) {
        words += isSpanish ? " por ciento" : " pour cent";
    }
    return words;
}

}  // namespace

std::string spanish(std::int64_t n)
{
    if (n < thousand) {
        return spanishBelowThousand(n);
    }
    if (n < million) {
        const std::int64_t k = n / thousand;
        std::string words = k == 1 ? "mil" : spanishBelowThousand(k) + " mil";
        if (n % thousand > 0) {
            words += " " + spanishBelowThousand(n % thousand);
        }
        return words;
    }
    const std::int64_t m = n / million;
    std::string words = m == 1 ? "un millón" : spanish(m) + " millones";
    if (n % million > 0) {
        words += " " + spanish(n % million);
    }
    return words;
}

std::string french(std::int64_t n)
{
    if (n < thousand) {
        return frenchBelowThousand(n);
    }
    if (n < million) {
        const std::int64_t k = n / thousand;
        const std::int64_t r = n % thousand;
        std::string head = k == 1 ? "mille" : frenchBelowThousand(k) + " mille";
        if (r == 0) {
            return head;
        }
        if (k == 1 && r == 1) {
            return "mille et un";
        }
        return head + " " + frenchBelowThousand(r);
    }
    if (n < milliard) {
        const std::int64_t m = n / million;
        std::string words = m == 1 ? "un million" : french(m) + " millions";
        if (n % million > 0) {
            words += " " + french(n % million);
        }
        return words;
    }
    const std::int64_t g = n / milliard;
    std::string words = g == 1 ? "un milliard" : french(g) + " milliards";
    if (n % milliard > 0) {
        words += " " + french(n % milliard);
    }
    return words;
}

std::string normalize(std::string_view text, Language language)
{
    const std::string separator(groupSeparatorClass(language));
    const std::string percentSuffix = language == Language::spanish ? "%?" : "(?:[\\u00A0\\u202F ]?%)?";
    const std::string pattern = "\\d{1,3}(?:" + separator + "\\d{3})+(?:,\\d+)?" + percentSuffix +
                                "|\\d+(?:[,.]\\d+)?" + percentSuffix;
    const auto pieces = G2PRegex::split(text, pattern);
    if (!pieces) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() * 2);
    for (const auto& piece : *pieces) {
        out += piece.isMatch ? read(piece.text, language) : piece.text;
    }
    return out;
}

}  // namespace vocalbrook::RomanceNumberNormalizer
