#pragma once

#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vocalbrook {

// A language's word-to-pronunciation table, read-only once loaded. Keys are stored in NFC, so
// canonically equivalent spellings find one entry when looked up in NFC.
struct DozuraZedLexicon {
    std::unordered_map<std::string, std::string> lower;  // lower-case word → phonemes
    std::unordered_map<std::string, std::string> caseSensitive;  // word as written → phonemes
    std::unordered_set<std::string> hAspireWords;  // no liaison before these

    static const DozuraZedLexicon& empty();
    // A JSON object: "lower" (required) and "caseSensitive" map words to lists of phoneme pieces,
    // joined without separator; "hAspire" lists words. Other keys are ignored.
    static std::expected<DozuraZedLexicon, DozuraZedError> load(const std::filesystem::path& file);
    static std::expected<DozuraZedLexicon, DozuraZedError> parse(std::string_view json, std::string_view fileName);

    friend bool operator==(const DozuraZedLexicon&, const DozuraZedLexicon&) = default;
};

}  // namespace vocalbrook
