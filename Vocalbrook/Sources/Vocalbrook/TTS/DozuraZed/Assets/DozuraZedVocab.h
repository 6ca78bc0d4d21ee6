#pragma once

#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedAssetError.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocalbrook {

// The Kokoro vocabulary: one phoneme symbol (one user-perceived character) to its token id.
// Symbols are kept in NFC, so canonically equivalent spellings name one entry.
class DozuraZedVocab {
public:
    using Map = std::unordered_map<std::string, std::int32_t>;

    DozuraZedVocab() = default;
    // Keys that are not exactly one character are left out.
    explicit DozuraZedVocab(const Map& map);

    // "vocab.json": a JSON object of symbol → integer id. Members whose name is not one
    // character or whose value is not an integer are skipped; an integer id outside 32 bits
    // fails with vocabParseFailed.
    static std::expected<DozuraZedVocab, DozuraZedAssetError> load(const std::filesystem::path& file);
    static std::expected<DozuraZedVocab, DozuraZedAssetError> parse(std::string_view json,
                                                                     const std::filesystem::path& file);

    // Id 0, the ids of the known scalars in order, id 0. More than 510 scalars fails with
    // phonemeSequenceTooLong, unknown ones counted.
    std::expected<std::vector<std::int32_t>, DozuraZedError> encode(std::string_view phonemes) const;

    // Unicode scalars in the text.
    static std::size_t phonemeLength(std::string_view text);

    const Map& map() const noexcept { return m_map; }
    // Every symbol, sorted by UTF-8 bytes (the tokens the English lexicon may use).
    std::vector<std::string> symbols() const;

    friend bool operator==(const DozuraZedVocab& a, const DozuraZedVocab& b) { return a.m_map == b.m_map; }

private:
    Map m_map;  // NFC symbol → id
    std::unordered_map<char32_t, std::int32_t> m_scalarIds;  // symbols that are one scalar in NFC
};

}  // namespace vocalbrook
