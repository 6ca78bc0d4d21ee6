#pragma once

#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/CjkText.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vocalbrook {

// Phrase and single-character readings of the Mandarin front end, in tone-mark pinyin.
struct MandarinPinyinDict {
    struct LoadError {
        std::string place;  // where the data ran short or was not UTF-8
        std::string userMessage() const { return "Mandarin G2P dict " + place + " is truncated"; }
        friend bool operator==(const LoadError&, const LoadError&) = default;
    };

    // Phrase keys are stored composed (NFC) and looked up composed.
    std::unordered_map<std::string, std::vector<std::string>> phrases;
    std::unordered_map<std::uint32_t, std::vector<std::string>> singles;
    std::int64_t maxPhraseCharCount = 1;

    MandarinPinyinDict() = default;
    MandarinPinyinDict(std::unordered_map<std::string, std::vector<std::string>> phrases,
                       std::unordered_map<std::uint32_t, std::vector<std::string>> singles);

    const std::vector<std::string>* phrase(std::string_view text) const;

    static std::expected<std::unordered_map<std::uint32_t, std::vector<std::string>>, LoadError>
    parseSingles(std::string_view data);
    static std::expected<std::unordered_map<std::string, std::vector<std::string>>, LoadError>
    parsePhrases(std::string_view data);
    static std::expected<MandarinPinyinDict, std::variant<LoadError, cjk::FileReadError>>
    load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);
};

}  // namespace vocalbrook
