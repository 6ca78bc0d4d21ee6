#include "ContextBiasingConstants.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace vocalbrook::ContextBiasingConstants {

namespace {

std::optional<std::string_view> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

// One "C" locale for the process: strtof_l must not follow the user's decimal separator.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

}  // namespace

std::optional<std::int64_t> parseSignedInteger(std::string_view text)
{
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    if (position == text.size()) return std::nullopt;
    // Accumulate negatively so that the lowest value fits.
    std::int64_t value = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<float> parseCFloat(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    switch (text.front()) {
    case '\0':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ': return std::nullopt;
    default: break;
    }
    const std::string copy(text);
    if (copy.size() != std::char_traits<char>::length(copy.c_str())) return std::nullopt;
    char* end = nullptr;
    const float value = strtof_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<bool> parseBoolean(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

std::optional<std::int64_t> envInt(const char* name)
{
    const auto value = environmentValue(name);
    return value ? parseSignedInteger(*value) : std::nullopt;
}

std::optional<float> envFloat(const char* name)
{
    const auto value = environmentValue(name);
    return value ? parseCFloat(*value) : std::nullopt;
}

std::optional<bool> envBool(const char* name)
{
    const auto value = environmentValue(name);
    return value ? parseBoolean(*value) : std::nullopt;
}

int defaultShortTermCbwTaperPivot()
{
    const auto value = envInt("BROOK_CBW_TAPER_PIVOT");
    if (!value || *value < INT_MIN || *value > INT_MAX) return 1;
    return static_cast<int>(*value);
}

float defaultShortTermCbwTaperExponent()
{
    return envFloat("BROOK_CBW_TAPER_EXP").value_or(2.0f);
}

float defaultSpotterRescueMinSimilarity()
{
    return envFloat("BROOK_SPOTTER_MIN_SIM").value_or(0.0f);
}

float defaultSpotterRescueMultiWordMinSimilarity()
{
    return envFloat("BROOK_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}

bool defaultSpotterRescueEnabled()
{
    return envBool("BROOK_SPOTTER_RESCUE").value_or(true);
}

VocabSizeConfig rescorerConfig(int vocabSize)
{
    if (vocabSize <= largeVocabThreshold) return {0.50f, 4.5f};
    if (vocabSize <= extraLargeVocabThreshold) return {0.55f, 4.5f};
    return {0.60f, 4.5f};
}

}  // namespace vocalbrook::ContextBiasingConstants
