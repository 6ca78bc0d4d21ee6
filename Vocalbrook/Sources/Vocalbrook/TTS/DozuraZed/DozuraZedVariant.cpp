#include "Vocalbrook/TTS/DozuraZed/DozuraZedVariant.h"

#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"

#include <ostream>

namespace vocalbrook {

std::string_view rawValue(DozuraZedVariant variant) noexcept
{
    switch (variant) {
    case DozuraZedVariant::english: return "english";
    case DozuraZedVariant::mandarin: return "mandarin";
    case DozuraZedVariant::japanese: return "japanese";
    case DozuraZedVariant::spanish: return "spanish";
    case DozuraZedVariant::french: return "french";
    }
    return "english";
}

std::optional<DozuraZedVariant> dozuraZedVariantFromRawValue(std::string_view raw) noexcept
{
    for (const auto variant : allDozuraZedVariants) {
        if (rawValue(variant) == raw) {
            return variant;
        }
    }
    return std::nullopt;
}

Repo repoOf(DozuraZedVariant variant) noexcept
{
    switch (variant) {
    case DozuraZedVariant::mandarin: return Repo::dozuraZedZh;
    case DozuraZedVariant::japanese: return Repo::dozuraZedJa;
    case DozuraZedVariant::english:
    case DozuraZedVariant::spanish:
    case DozuraZedVariant::french: return Repo::dozuraZed;
    }
    return Repo::dozuraZed;
}

bool useVoicesSubdir(DozuraZedVariant variant) noexcept
{
    return variant == DozuraZedVariant::mandarin || variant == DozuraZedVariant::japanese;
}

const std::vector<std::string>& knownVoices(DozuraZedVariant variant)
{
    switch (variant) {
    case DozuraZedVariant::english: return DozuraZedConstants::englishVoices();
    case DozuraZedVariant::mandarin: return DozuraZedConstants::mandarinVoices();
    case DozuraZedVariant::japanese: return DozuraZedConstants::japaneseVoices();
    case DozuraZedVariant::spanish: return DozuraZedConstants::spanishVoices();
    case DozuraZedVariant::french: return DozuraZedConstants::frenchVoices();
    }
    return DozuraZedConstants::englishVoices();
}

std::string_view defaultVoice(DozuraZedVariant variant) noexcept
{
    switch (variant) {
    case DozuraZedVariant::english: return DozuraZedConstants::defaultVoice;
    case DozuraZedVariant::mandarin: return DozuraZedConstants::defaultVoiceMandarin;
    case DozuraZedVariant::japanese: return DozuraZedConstants::defaultVoiceJapanese;
    case DozuraZedVariant::spanish: return DozuraZedConstants::defaultVoiceSpanish;
    case DozuraZedVariant::french: return DozuraZedConstants::defaultVoiceFrench;
    }
    return DozuraZedConstants::defaultVoice;
}

std::ostream& operator<<(std::ostream& os, DozuraZedVariant variant)
{
    return os << rawValue(variant);
}

}  // namespace vocalbrook
