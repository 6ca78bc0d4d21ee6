#pragma once

#include <Vocalbrook/TTS/NeuTts/NeuTtsErrors.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocalbrook {

// Byte-level BPE over the repository's "tokenizer.json": text to the language model's ids, and
// the vocabularies special tokens are looked up in. Immutable once built; shared by every
// synthesis of a model set.
class NeuTtsBpeTokenizer {
public:
    using TokenizerError = NeuTtsTokenizerError;
    using Ids = std::unordered_map<std::string, std::int64_t>;

    // The split pattern used when the file gives none (110 characters).
    static constexpr std::string_view defaultSplitPattern =
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

    static std::expected<std::shared_ptr<const NeuTtsBpeTokenizer>, TokenizerError> load(const std::filesystem::path& tokenizerJson);
    static std::expected<std::shared_ptr<const NeuTtsBpeTokenizer>, TokenizerError> fromJson(std::string_view json);

    NeuTtsBpeTokenizer(const NeuTtsBpeTokenizer&) = delete;
    NeuTtsBpeTokenizer& operator=(const NeuTtsBpeTokenizer&) = delete;
    ~NeuTtsBpeTokenizer();

    // Never fails: pieces the vocabulary lacks are dropped. Special-token texts are encoded as
    // plain text.
    std::vector<std::int64_t> encode(std::string_view text) const;

    const Ids& vocab() const noexcept { return m_vocab; }
    const Ids& addedTokens() const noexcept { return m_addedTokens; }
    const Ids& mergeRank() const noexcept { return m_mergeRank; }
    const std::string& splitPattern() const noexcept { return m_splitPattern; }

    // The id among the added tokens, else in the vocabulary.
    std::optional<std::int64_t> specialTokenId(std::string_view token) const;

    // One pass of merges over a piece's symbols, lowest rank first, leftmost among equals.
    std::vector<std::string> bpe(std::vector<std::string> symbols) const;

private:
    struct Pattern;
    NeuTtsBpeTokenizer() = default;

    Ids m_vocab;
    Ids m_addedTokens;
    Ids m_mergeRank;
    std::string m_splitPattern;
    std::unique_ptr<Pattern> m_pattern;
};

}  // namespace vocalbrook
