#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocalbrook {

// Normalised English text to the phoneme string the Kokoro vocabulary encodes. Each word goes,
// first hit winning, through the custom lexicon, letter-name spelling, the exact-case and
// lower-case word tables, compound and possessive rules, and last the neural fallback. The
// object is immutable; the fallback is the only call that may block or fail.
class DozuraZedEnglishPhonemizer {
public:
    using Table = std::unordered_map<std::string, std::vector<std::string>>;
    using Pieces = std::vector<std::string>;
    // A word's phoneme pieces, none when the model has no answer.
    using Fallback = std::function<std::expected<std::optional<Pieces>, DozuraZedError>(const std::string& word)>;

    DozuraZedEnglishPhonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes,
                               std::unordered_map<std::string, std::string> customLexicon,
                               std::unordered_set<std::string> allowedPunctuation);

    std::expected<std::string, DozuraZedError> phonemize(std::string_view text, const Fallback& fallback) const;

    static std::string normalizeApostrophes(std::string_view text);
    static std::vector<std::string> splitWords(std::string_view text);
    static std::string normalizeKey(std::string_view word);
    // At an apostrophe (index into the characters): whether it opens 'cause, 'em, 'til, …
    static bool startsKnownLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t at);

private:
    using Result = std::expected<std::optional<std::string>, DozuraZedError>;

    Result resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    Result resolveHyphenatedCompound(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    Result resolvePossessive(const std::string& word, const std::string& lowered, const Fallback& fallback) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
    std::optional<std::string> lookupMisakiWord(const std::string& word) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
    std::optional<std::string> customEntry(const std::string& word) const;

    Table m_wordToPhonemes;
    Table m_caseSensitiveWordToPhonemes;
    std::unordered_map<std::string, std::string> m_customLexicon;
    std::unordered_set<std::string> m_allowedPunctuation;
    AppLogger m_logger{"DozuraZedEnglishPhonemizer"};
};

}  // namespace vocalbrook
