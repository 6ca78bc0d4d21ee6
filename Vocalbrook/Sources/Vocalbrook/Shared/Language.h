#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocalbrook {

enum class Script {
    latin,
    cyrillic,
    greek,
};

std::string_view toString(Script script) noexcept;
std::ostream& operator<<(std::ostream& os, Script script);

// True when every Unicode scalar of the UTF-8 text lies in the script's set (malformed UTF-8 never does).
bool isWritten(std::string_view text, Script script);

// The languages a recognition request can name.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

std::string_view rawValue(Language language) noexcept;  // "en", "es", … (lower case)
std::optional<Language> languageFromRawValue(std::string_view code) noexcept;
Script scriptOf(Language language) noexcept;
std::span<const Language> allLanguages() noexcept;  // declaration order
std::ostream& operator<<(std::ostream& os, Language language);

namespace TokenLanguageFilter {

struct Pick {
    int tokenId = 0;
    float probability = 0.0f;
    friend bool operator==(const Pick&, const Pick&) = default;
};

// Among the first min(ids, logits) candidates, the likeliest whose text (with "▁" removed) is
// empty or written in the preferred script, with its softmax probability over all those logits.
std::optional<Pick> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                               const std::unordered_map<int, std::string>& vocabulary, Script preferredScript);

}  // namespace TokenLanguageFilter

}  // namespace vocalbrook
