#include "Language.h"

#include "ASRConstants.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace vocalbrook {

namespace {

struct LanguageEntry {
    Language language;
    std::string_view code;
    Script script;
};

constexpr std::array<LanguageEntry, 28> languageTable = {{
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
}};

constexpr std::array<Language, 28> allLanguageCases = [] {
    std::array<Language, 28> cases{};
    for (std::size_t i = 0; i < languageTable.size(); ++i) cases[i] = languageTable[i].language;
    return cases;
}();

const LanguageEntry& entryOf(Language language) noexcept
{
    return languageTable[static_cast<std::size_t>(language)];
}

// ASCII without letters: shared by the Cyrillic and Greek sets.
bool isAsciiNonLetter(UChar32 c)
{
    return (c >= 0x20 && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7F);
}

bool inScript(UChar32 c, Script script)
{
    switch (script) {
    case Script::latin:
        return (c >= 0x20 && c <= 0x7F) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x300 && c <= 0x36F)
            || (c >= 0x1E00 && c <= 0x1EFF);
    case Script::cyrillic: return isAsciiNonLetter(c) || (c >= 0x400 && c <= 0x4FF);
    case Script::greek: return isAsciiNonLetter(c) || (c >= 0x300 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF);
    }
    return false;
}

}  // namespace

std::string_view toString(Script script) noexcept
{
    switch (script) {
    case Script::latin: return "latin";
    case Script::cyrillic: return "cyrillic";
    case Script::greek: return "greek";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, Script script)
{
    return os << toString(script);
}

bool isWritten(std::string_view text, Script script)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || !inScript(c, script)) return false;
    }
    return true;
}

std::string_view rawValue(Language language) noexcept
{
    return entryOf(language).code;
}

std::optional<Language> languageFromRawValue(std::string_view code) noexcept
{
    for (const LanguageEntry& entry : languageTable) {
        if (entry.code == code) return entry.language;
    }
    return std::nullopt;
}

Script scriptOf(Language language) noexcept
{
    return entryOf(language).script;
}

std::span<const Language> allLanguages() noexcept
{
    return allLanguageCases;
}

std::ostream& operator<<(std::ostream& os, Language language)
{
    return os << rawValue(language);
}

namespace TokenLanguageFilter {

std::optional<Pick> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                               const std::unordered_map<int, std::string>& vocabulary, Script preferredScript)
{
    const std::size_t k = std::min(topKIds.size(), topKLogits.size());
    if (k == 0) return std::nullopt;

    std::optional<std::size_t> best;
    for (std::size_t j = 0; j < k; ++j) {
        const auto found = vocabulary.find(topKIds[j]);
        if (found == vocabulary.end()) continue;
        std::string text = found->second;
        for (std::size_t at = text.find(ASRConstants::sentencePieceWordBoundary); at != std::string::npos;
             at = text.find(ASRConstants::sentencePieceWordBoundary, at)) {
            text.erase(at, ASRConstants::sentencePieceWordBoundary.size());
        }
        // A bare word marker carries no letters, so it fits every script.
        if (!text.empty() && !isWritten(text, preferredScript)) continue;
        if (!best || topKLogits[j] > topKLogits[*best]) best = j;
    }
    if (!best) return std::nullopt;

    // Softmax over all k logits, the skipped candidates included.
    float maximum = -std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < k; ++j) maximum = std::max(maximum, topKLogits[j]);
    float probability = 0.0f;
    if (std::isfinite(maximum)) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < k; ++j) sum += std::exp(topKLogits[j] - maximum);
        if (sum > 0.0f) probability = std::clamp(std::exp(topKLogits[*best] - maximum) / sum, 0.0f, 1.0f);
    }
    return Pick{topKIds[*best], probability};
}

}  // namespace TokenLanguageFilter

}  // namespace vocalbrook
