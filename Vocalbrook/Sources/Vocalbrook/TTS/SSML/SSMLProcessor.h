#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Inline SSML in text meant for synthesis: `phoneme`, `sub` and `say-as` are replaced; all other
// markup, and any of these three that is malformed, stays exactly as written. Nothing fails.
namespace vocalbrook {

// Characters that belong to a word when words are counted, beside letters, numbers and emoji.
inline constexpr char32_t phoneticApostropheCharacters[] = {U'\u0027', U'\u02BC', U'\u201B', U'\u2035', U'\u2032'};

struct TtsPhoneticOverride {
    int wordIndex = 0;  // words of the returned text before the overridden word
    std::vector<std::string> tokens;
    std::vector<std::string> scalarTokens;  // one code point each, nothing dropped
    std::string raw;
    std::string word;
    friend bool operator==(const TtsPhoneticOverride&, const TtsPhoneticOverride&) = default;
};

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // by wordIndex
};

struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
        friend bool operator==(const Phoneme&, const Phoneme&) = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        friend bool operator==(const Sub&, const Sub&) = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        friend bool operator==(const SayAs&, const SayAs&) = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    std::size_t begin = 0;  // byte offsets of the whole element, its closing tag included
    std::size_t end = 0;
};

namespace SSMLTagParser {
// The recognised elements, the one starting last first.
std::vector<SSMLParsedTag> parse(std::string_view text);
}  // namespace SSMLTagParser

namespace SSMLProcessor {
SSMLProcessingResult process(std::string_view text);

// Words that end before the end of `text` (a word still open at the end is not counted).
int wordsBefore(std::string_view text);
}  // namespace SSMLProcessor

}  // namespace vocalbrook
