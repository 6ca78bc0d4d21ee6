#include "Vocalbrook/TTS/Shared/NemoTextNormalizer.h"

#include <array>
#include <utility>

namespace vocalbrook::NemoTextNormalizer {

namespace {
constexpr std::array<std::pair<Language, std::string_view>, 7> kRawValues{{
    {Language::english, "en"},
    {Language::mandarin, "zh"},
    {Language::japanese, "ja"},
    {Language::french, "fr"},
    {Language::spanish, "es"},
    {Language::german, "de"},
    {Language::hindi, "hi"},
}};
}  // namespace

std::string_view rawValue(Language language) noexcept
{
    for (const auto& [value, raw] : kRawValues) {
        if (value == language) return raw;
    }
    return {};
}

std::optional<Language> languageFromRawValue(std::string_view raw) noexcept
{
    for (const auto& [value, text] : kRawValues) {
        if (text == raw) return value;
    }
    return std::nullopt;
}

std::string normalize(std::string_view text, Language) { return std::string(text); }

}  // namespace vocalbrook::NemoTextNormalizer
