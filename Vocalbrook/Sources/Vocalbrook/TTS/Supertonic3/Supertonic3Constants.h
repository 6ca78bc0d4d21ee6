#pragma once

#include <array>
#include <string_view>

namespace vocalbrook::Supertonic3Constants {

// The language codes the text front end accepts, in the order the unsupported-language message
// prints them.
inline constexpr std::array<std::string_view, 32> availableLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
// Chunked at maxChunkLengthCJK; compared exactly, case included.
inline constexpr std::array<std::string_view, 2> cjkLanguages{"ko", "ja"};

inline constexpr int textTFixed = 128;
inline constexpr int maxChunkLengthCJK = 57;
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;

bool isAvailableLanguage(std::string_view code) noexcept;
bool isCJKLanguage(std::string_view code) noexcept;

}  // namespace vocalbrook::Supertonic3Constants
