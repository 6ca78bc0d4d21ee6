#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocalbrook {

class G2PModel;

// English text to one IPA string, word by word: punctuation as it is, the initialisms read as
// letter names, the two word tables, short all-capital words spelt out, and the shared neural
// model for the rest. A value: copies may run on any thread; the model serialises its own calls.
// Logs name a word by its position and length, never its letters.
class StyleTTS2Phonemizer {
public:
    using Table = std::unordered_map<std::string, std::vector<std::string>>;

    // `g2p` null: the process-wide shared model.
    StyleTTS2Phonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes, G2PModel* g2p = nullptr);

    // The empty string for blank text; phonemizationFailed when no word was resolved.
    std::expected<std::string, StyleTTS2Error> phonemize(std::string_view text) const;
    // phonemize, then the token ids with the leading pad.
    std::expected<std::vector<std::int32_t>, StyleTTS2Error> encode(std::string_view text) const;

    static std::vector<std::string> splitWords(std::string_view text);
    static std::string normalizeKey(std::string_view word);
    static std::string expandMisakiShorthand(std::string_view phonemes);
    std::optional<std::vector<std::string>> lookupLexicon(std::string_view word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

    // The words read as letter names before any lookup, compared with case.
    static bool isLetterNameOverride(std::string_view word) noexcept;

private:
    AppLogger m_logger{"StyleTTS2Phonemizer"};
    Table m_wordToPhonemes;
    Table m_caseSensitiveWordToPhonemes;
    G2PModel* m_g2p;
};

}  // namespace vocalbrook
