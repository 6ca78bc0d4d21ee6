#pragma once

#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedAssetError.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace vocalbrook {

// One voice's style vectors: 510 rows of 256 floats, row r for an input of r + 1 phonemes.
// Columns 0–127 of a row are the timbre half, 128–255 the prosody half.
class DozuraZedVoicePack {
public:
    static constexpr std::size_t rows = 510;
    static constexpr std::size_t columns = 256;
    static constexpr std::size_t halfColumns = 128;
    static constexpr std::size_t elementCount = rows * columns;  // 130,560
    static constexpr std::size_t byteCount = elementCount * sizeof(float);  // 522,240

    struct Style {
        std::vector<float> styleS;  // prosody half, 128 values
        std::vector<float> styleTimbre;  // timbre half, 128 values
        friend bool operator==(const Style&, const Style&) = default;
    };

    // Exactly 130,560 values, else invalidVoicePack.
    static std::expected<DozuraZedVoicePack, DozuraZedError> make(std::vector<float> storage);
    // The binary file: raw little-endian float32, no header.
    static std::expected<DozuraZedVoicePack, DozuraZedAssetError> load(const std::filesystem::path& file);
    // The published JSON form: members "1" … "510", each 256 numbers.
    static std::expected<DozuraZedVoicePack, DozuraZedAssetError> loadJSON(std::string_view bytes);

    // The binary file's bytes, 522,240 of them.
    std::vector<std::byte> binaryData() const;
    // The two halves of the row for that many phonemes (row n − 1, held within 0 … 509).
    Style slice(std::int64_t phonemeCount) const;

    const std::vector<float>& storage() const noexcept { return m_storage; }
    friend bool operator==(const DozuraZedVoicePack&, const DozuraZedVoicePack&) = default;

private:
    explicit DozuraZedVoicePack(std::vector<float> storage) : m_storage(std::move(storage)) {}
    std::vector<float> m_storage;
};

}  // namespace vocalbrook
