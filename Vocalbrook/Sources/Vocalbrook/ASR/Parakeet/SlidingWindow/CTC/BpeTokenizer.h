#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vocalbrook {

// Byte-pair encoding over a Hugging Face "tokenizer.json" of type BPE, with lower case, NFKC and
// "▁" for spaces in front. Immutable once loaded; encoding may run on any thread.
class BpeTokenizer {
public:
    struct Error {
        enum class Kind {
            fileNotFound,  // path
            invalidJSON,  // detail
            missingField,  // detail: the field
            unsupportedTokenizerType,  // detail: the type found
            readFailed,  // detail: the file system's description
            parseFailed,  // detail: the JSON parser's description
        };
        Kind kind = Kind::readFailed;
        std::string detail;
        std::filesystem::path path;

        std::string userMessage() const;
        friend bool operator==(const Error&, const Error&) = default;
    };

    // Reads "tokenizer.json" in `folder`.
    static std::expected<std::shared_ptr<const BpeTokenizer>, Error> load(const std::filesystem::path& folder);
    // The same from the file's text; for callers that hold the document already.
    static std::expected<std::shared_ptr<const BpeTokenizer>, Error> parse(std::string_view json);

    // `addSpecialTokens` has no effect: no begin or end token is ever added.
    std::vector<int> encode(std::string_view text, bool addSpecialTokens = false, bool prependWordBoundary = false) const;

    const std::unordered_map<std::string, int>& vocab() const noexcept { return m_vocab; }
    const std::vector<std::pair<std::string, std::string>>& merges() const noexcept { return m_merges; }
    const std::unordered_map<std::string, int>& addedTokens() const noexcept { return m_addedTokens; }

    BpeTokenizer(std::unordered_map<std::string, int> vocab, std::vector<std::pair<std::string, std::string>> merges,
                 std::unordered_map<std::string, int> addedTokens);

private:
    std::unordered_map<std::string, int> m_vocab;
    std::vector<std::pair<std::string, std::string>> m_merges;
    std::unordered_map<std::string, int> m_addedTokens;
    // (left, right) joined by a NUL byte → the first position in m_merges.
    std::unordered_map<std::string, std::size_t> m_mergeRanks;
};

std::ostream& operator<<(std::ostream& os, const BpeTokenizer::Error& error);

}  // namespace vocalbrook
