#pragma once

#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/CjkText.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vocalbrook {

// The polyphone model's input: one BERT token per character, looked up by its whole text.
struct MandarinBertTokenizer {
    static constexpr std::int64_t defaultMaxLength = 512;

    struct LoadError {
        enum class Kind { missingSpecialToken, emptyVocab };
        Kind kind = Kind::missingSpecialToken;
        std::string token;
        std::filesystem::path path;
        std::string userMessage() const;
        friend bool operator==(const LoadError&, const LoadError&) = default;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        std::vector<std::int64_t> tokenPositionForChar;
        friend bool operator==(const Encoded&, const Encoded&) = default;
    };

    std::unordered_map<std::string, std::int32_t> vocab;  // keys composed (NFC)
    std::int32_t clsId = 0;
    std::int32_t sepId = 0;
    std::int32_t padId = 0;
    std::int32_t unkId = 0;

    static std::expected<MandarinBertTokenizer, LoadError> make(std::unordered_map<std::string, std::int32_t> vocab);
    static std::expected<MandarinBertTokenizer, std::variant<LoadError, cjk::FileReadError>>
    load(const std::filesystem::path& vocabURL);

    Encoded encode(const std::vector<std::string>& chars, std::int64_t maxLength) const;
};

}  // namespace vocalbrook
