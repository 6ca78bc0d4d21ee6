#pragma once

#include <Vocalbrook/TTS/LuxTts/LuxTtsError.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The phoneme vocabulary of "tokens.txt": one "token<TAB>id" per line, "_" the pad token.
class LuxTtsTokenizer {
public:
    static std::expected<LuxTtsTokenizer, LuxTtsError> load(const std::filesystem::path& tokensFile);
    // The same rules over the file's text.
    static std::expected<LuxTtsTokenizer, LuxTtsError> parse(std::string_view text);

    // One id per Unicode scalar; symbols outside the vocabulary are dropped and logged once per call.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // One id per known token text; unknown texts are dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const std::map<std::string, std::int64_t, std::less<>>& tokenToId() const noexcept { return m_tokenToId; }
    std::int64_t padId() const noexcept { return m_padId; }
    std::size_t vocabSize() const noexcept { return m_tokenToId.size(); }

private:
    LuxTtsTokenizer(std::map<std::string, std::int64_t, std::less<>> tokenToId, std::int64_t padId);
    std::map<std::string, std::int64_t, std::less<>> m_tokenToId;
    std::int64_t m_padId = 0;
};

}  // namespace vocalbrook
