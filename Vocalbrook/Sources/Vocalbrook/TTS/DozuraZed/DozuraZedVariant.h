#pragma once

#include "Vocalbrook/Shared/Download/Repo.h"

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The language build of the Kokoro engine.
enum class DozuraZedVariant {
    english,
    mandarin,
    japanese,
    spanish,
    french,
};

inline constexpr std::array<DozuraZedVariant, 5> allDozuraZedVariants = {
    DozuraZedVariant::english, DozuraZedVariant::mandarin, DozuraZedVariant::japanese,
    DozuraZedVariant::spanish, DozuraZedVariant::french};

std::string_view rawValue(DozuraZedVariant variant) noexcept;  // the case name
// Exactly one of the five case names, case-sensitive.
std::optional<DozuraZedVariant> dozuraZedVariantFromRawValue(std::string_view raw) noexcept;
Repo repoOf(DozuraZedVariant variant) noexcept;
// Whether the variant's voice packs lie in the repository's "voices/" folder.
bool useVoicesSubdir(DozuraZedVariant variant) noexcept;
const std::vector<std::string>& knownVoices(DozuraZedVariant variant);
std::string_view defaultVoice(DozuraZedVariant variant) noexcept;

std::ostream& operator<<(std::ostream& os, DozuraZedVariant variant);

}  // namespace vocalbrook
