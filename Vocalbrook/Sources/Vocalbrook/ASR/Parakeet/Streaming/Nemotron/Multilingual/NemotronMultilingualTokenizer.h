#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/ASR/Parakeet/Streaming/Tokenizer.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace vocalbrook {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;
    friend bool operator==(const NemotronMultilingualDecoded&, const NemotronMultilingualDecoded&) = default;
};

// Display text and announced language of the multilingual model's token ids. Immutable, so one
// instance serves every recogniser of a shared model set from any thread.
class NemotronMultilingualTokenizer {
public:
    NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds);
    static std::expected<NemotronMultilingualTokenizer, ASRError> load(const std::filesystem::path& vocabPath,
                                                                       std::set<std::int64_t> langTagTokenIds);

    // Tags left out of the text, the first tag with a piece names the language; pieces joined,
    // "▁" as a space, blanks and tabs trimmed, runs of spaces made one.
    NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return m_base.piece(id); }
    // The tag id whose piece is "<" + code + ">" exactly; the lowest such id.
    std::optional<std::int64_t> langTagTokenId(std::string_view language) const;
    static std::string stripAngleBrackets(std::string_view piece);

    const Tokenizer& base() const noexcept { return m_base; }
    const std::set<std::int64_t>& langTagTokenIds() const noexcept { return m_langTagTokenIds; }

private:
    Tokenizer m_base;
    std::set<std::int64_t> m_langTagTokenIds;
};

}  // namespace vocalbrook
