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

// The multilingual engine's character-level BPE tokenizer, from one tokenizer JSON file
// ("model" → "vocab" and "merges", "added_tokens"). Immutable once built; encode from any thread.
class ChatterboxTokenizer {
public:
    using AddedToken = ChatterboxTextSupport::AddedToken;
    struct Added {
        std::int64_t id = 0;
        friend bool operator==(const Added&, const Added&) = default;
    };
    using Segment = std::variant<Added, std::string>;  // an added token, or a stretch without one

    static std::expected<std::shared_ptr<const ChatterboxTokenizer>, ChatterboxError> load(const std::filesystem::path& tokenizerJson);

    // Every id must index a row of the text embedding table.
    std::expected<void, ChatterboxError> validate(std::int64_t embeddingRows) const;

    // Lower-cased, NFKD, behind the "[code]" tag, spaces marked: the ids, without start and stop.
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

    // Punctuation and spacing clean-up the synthesizer runs before encode.
    static std::string puncNorm(std::string_view text);

    std::vector<Segment> splitAddedTokens(std::string_view text) const;
    std::vector<std::int64_t> bpe(std::string_view piece) const;

    const std::vector<AddedToken>& addedTokens() const { return m_addedTokens; }
    std::int64_t unkId() const { return m_unkId; }

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit ChatterboxTokenizer(Key) {}

private:

    std::map<std::string, std::int64_t, std::less<>> m_vocab;
    std::vector<AddedToken> m_addedTokens;
    std::vector<std::vector<std::string>> m_addedCharacters;  // each content's grapheme clusters
    std::map<std::string, std::int64_t, std::less<>> m_mergeRank;
    std::int64_t m_unkId = 1;
    ChatterboxTextSupport::Pattern m_splitRegex;
};

}  // namespace vocalbrook
