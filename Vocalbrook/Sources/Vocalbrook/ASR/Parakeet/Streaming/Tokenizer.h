#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vocalbrook {

struct TokenizerError {
    enum class Kind {
        unreadable,  // the file could not be read
        invalidJSON,  // not JSON at all
        notAnObjectOfTexts,  // JSON, but not one object whose values are all texts
    };

    Kind kind = Kind::unreadable;
    std::filesystem::path path;
    std::string detail;  // the reader's or parser's description

    std::string userMessage() const;
    friend bool operator==(const TokenizerError&, const TokenizerError&) = default;
};

std::string_view toString(TokenizerError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, const TokenizerError& error);

// A recogniser's id-to-piece vocabulary. Immutable once made, so one instance may be shared by
// several recognisers and read from any thread.
class Tokenizer {
public:
    // Reads a vocabulary file: one JSON object from decimal token ids ("+" or "-" allowed, within
    // the signed 64-bit range) to pieces. Other keys are kept in `vocab` but name no id; of two keys
    // naming one id (say "7" and "007") the later in the file wins.
    static std::expected<Tokenizer, TokenizerError> load(const std::filesystem::path& vocabPath);
    // The same from the file's text.
    static std::expected<Tokenizer, TokenizerError> parse(std::string_view json,
                                                          const std::filesystem::path& path = {});

    // Pieces joined in order (ids without a piece add nothing), "▁" turned into a space, spaces
    // and tabs trimmed from both ends.
    std::string decode(std::span<const std::int64_t> ids) const;

    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

    const std::map<std::int64_t, std::string>& vocabulary() const noexcept { return m_idToToken; }
    const std::map<std::string, std::string>& vocab() const noexcept { return m_vocab; }

    // A key of the vocabulary file as a token id: an optional sign and at least one ASCII digit.
    static std::optional<std::int64_t> parseId(std::string_view key) noexcept;

private:
    std::map<std::string, std::string> m_vocab;
    std::map<std::int64_t, std::string> m_idToToken;
};

// "▁" (U+2581) replaced by " ", then spaces and tabs trimmed from both ends.
std::string piecesToText(std::string joined);

}  // namespace vocalbrook
