#pragma once

#include "Vocalbrook/TTS/Supertonic3/Supertonic3Error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The engine's text front end: normalises a chunk, wraps it in its language tag and maps every
// Unicode scalar through the repository's character index. Immutable; any thread may use it.
class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;  // one row of 128 ids per text
        std::vector<std::vector<std::vector<float>>> mask;  // [texts][1][128]
    };

    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : m_indexer(std::move(indexer)) {}

    const std::vector<std::int64_t>& indexer() const noexcept { return m_indexer; }

    // Texts and languages pair up by position; the lists have the same length.
    std::expected<Encoded, Supertonic3Error> encode(const std::vector<std::string>& texts,
                                                    const std::vector<std::string>& languages) const;

    // NFKD, symbol removal, the fixed rewrites, white-space collapse, the closing full stop and
    // the tags "<lang>" … "</lang>". UTF-8 in and out.
    static std::string preprocess(std::string_view text, std::string_view lang);
    // The same on scalars; the normalised text without its tags is empty exactly when the result
    // is the two tags alone.
    static std::u32string preprocessScalars(std::string_view text, std::string_view lang);

    // One single-row mask per length: ones below min(length, maxLen), zeros after.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

private:
    std::vector<std::int64_t> m_indexer;
};

}  // namespace vocalbrook
