#pragma once

#include "MandarinPinyinNormalizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/CjkText.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vocalbrook {

// A caller's own pronunciations for Mandarin words: pinyin syllables or raw bopomofo, checked
// when built, so a lexicon that exists is always usable.
class MandarinCustomLexicon {
public:
    using Syllable = MandarinPinyinNormalizer::Syllable;
    struct Token {
        std::variant<Syllable, std::string> value;  // a syllable, or bopomofo passed through as written
        static Token syllable(Syllable s) { return {std::move(s)}; }
        static Token bopomofo(std::string text) { return {std::move(text)}; }
        friend bool operator==(const Token&, const Token&) = default;
    };
    using Entries = std::map<std::string, std::vector<Token>>;

    MandarinCustomLexicon() = default;
    explicit MandarinCustomLexicon(Entries entries);

    static const MandarinCustomLexicon& empty();
    static std::expected<MandarinCustomLexicon, DozuraZedError> fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries);
    static std::expected<MandarinCustomLexicon, DozuraZedError> parse(std::string_view text);
    static std::expected<MandarinCustomLexicon, std::variant<DozuraZedError, cjk::FileReadError>> load(const std::filesystem::path& url);

    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;
    std::optional<std::pair<std::size_t, std::vector<Token>>> longestMatch(const std::vector<std::string>& chars,
                                                                           std::size_t from) const;

    const Entries& entries() const noexcept { return m_entries; }
    std::int64_t maxKeyCharCount() const noexcept { return m_maxKeyCharCount; }
    std::size_t count() const noexcept { return m_entries.size(); }
    bool isEmpty() const noexcept { return m_entries.empty(); }

    friend bool operator==(const MandarinCustomLexicon&, const MandarinCustomLexicon&) = default;

private:
    Entries m_entries;
    std::int64_t m_maxKeyCharCount = 0;
};

}  // namespace vocalbrook
