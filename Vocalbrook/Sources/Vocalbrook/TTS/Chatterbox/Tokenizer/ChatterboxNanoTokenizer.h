#pragma once

#include "Vocalbrook/TTS/Chatterbox/ChatterboxError.h"
#include "Vocalbrook/TTS/Chatterbox/Tokenizer/ChatterboxTextSupport.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vocalbrook {

// The Nano engine's byte-level BPE tokenizer of the GPT-2 kind, from "vocab.json", "merges.txt"
// and "added_tokens.json". Pieces missing from the vocabulary are dropped. Immutable once built.
class ChatterboxNanoTokenizer {
    struct Key {
        explicit Key() = default;
    };

public:
    using AddedToken = ChatterboxTextSupport::AddedToken;
    struct Added {
        std::int64_t id = 0;
        friend bool operator==(const Added&, const Added&) = default;
    };
    using Segment = std::variant<Added, std::string>;

    explicit ChatterboxNanoTokenizer(Key) {}

    static std::expected<std::shared_ptr<const ChatterboxNanoTokenizer>, ChatterboxError> load(
        const std::filesystem::path& vocabFile, const std::filesystem::path& mergesFile,
        const std::filesystem::path& addedTokensFile);

    std::expected<void, ChatterboxError> validate(std::int64_t embeddingRows) const;
    std::vector<std::int64_t> encode(std::string_view text) const;
    static std::string puncNorm(std::string_view text);

    std::vector<Segment> splitAddedTokens(std::string_view text) const;
    std::vector<std::string> bpe(std::vector<std::string> symbols) const;

private:
    std::map<std::string, std::int64_t, std::less<>> m_vocab;
    std::vector<AddedToken> m_addedTokens;
    std::vector<std::vector<std::string>> m_addedCharacters;  // NFC grapheme clusters of each content
    std::map<std::string, std::int64_t, std::less<>> m_mergeRank;
    ChatterboxTextSupport::Pattern m_splitRegex;
};

}  // namespace vocalbrook
