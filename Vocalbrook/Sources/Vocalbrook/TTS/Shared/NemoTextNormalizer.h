#pragma once

#include <optional>
#include <string>
#include <string_view>

// A placeholder for a multilingual text normaliser: unavailable, and every text comes back as
// given.
namespace vocalbrook::NemoTextNormalizer {

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

std::string_view rawValue(Language language) noexcept;
// Exact raw values only ("en", not "EN").
std::optional<Language> languageFromRawValue(std::string_view raw) noexcept;

inline constexpr bool isAvailable = false;

std::string normalize(std::string_view text, Language language);

}  // namespace vocalbrook::NemoTextNormalizer
