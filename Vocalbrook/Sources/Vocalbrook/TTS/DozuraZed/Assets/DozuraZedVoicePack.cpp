#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedVoicePack.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace vocalbrook {

namespace {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

float littleEndianFloat(const char* bytes)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes, sizeof bits);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    return std::bit_cast<float>(bits);
}

}  // namespace

std::expected<DozuraZedVoicePack, DozuraZedError> DozuraZedVoicePack::make(std::vector<float> storage)
{
    if (storage.size() != elementCount) {
        return std::unexpected(DozuraZedError::invalidVoicePack("expected " + std::to_string(elementCount)
                                                                + " fp32 elements, got "
                                                                + std::to_string(storage.size())));
    }
    return DozuraZedVoicePack(std::move(storage));
}

std::expected<DozuraZedVoicePack, DozuraZedAssetError> DozuraZedVoicePack::load(const std::filesystem::path& file)
{
    std::error_code existsError;
    if (!std::filesystem::exists(file, existsError)) return std::unexpected(DozuraZedError::voicePackMissing(file));
    const auto bytes = readDozuraZedAssetFile(file);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() % sizeof(float) != 0) {
        return std::unexpected(DozuraZedError::invalidVoicePack("file size " + std::to_string(bytes->size())
                                                                + " is not a multiple of sizeof(Float)=4"));
    }
    std::vector<float> storage(bytes->size() / sizeof(float));
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = littleEndianFloat(bytes->data() + i * sizeof(float));
    auto pack = make(std::move(storage));
    if (!pack) return std::unexpected(pack.error());
    return std::move(*pack);
}

std::expected<DozuraZedVoicePack, DozuraZedAssetError> DozuraZedVoicePack::loadJSON(std::string_view bytes)
{
    nlohmann::json document;
    try {
        document = vocalbrook::parseJsonOrThrow(bytes);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(DozuraZedJsonError{error.what()});
    }
    if (!document.is_object()) {
        return std::unexpected(DozuraZedError::invalidVoicePack("JSON voice pack is not an object"));
    }
    std::vector<float> storage;
    storage.reserve(elementCount);
    for (std::size_t row = 1; row <= rows; ++row) {
        const auto member = document.find(std::to_string(row));
        const bool fits = member != document.end() && member->is_array() && member->size() == columns
                          && std::ranges::all_of(*member, [](const nlohmann::json& v) { return v.is_number(); });
        if (!fits) {
            return std::unexpected(DozuraZedError::invalidVoicePack("JSON voice pack row " + std::to_string(row)
                                                                    + " missing or not "
                                                                    + std::to_string(columns) + " numbers"));
        }
        for (const auto& value : *member) storage.push_back(value.get<float>());
    }
    auto pack = make(std::move(storage));
    if (!pack) return std::unexpected(pack.error());
    return std::move(*pack);
}

std::vector<std::byte> DozuraZedVoicePack::binaryData() const
{
    std::vector<std::byte> bytes(m_storage.size() * sizeof(float));
    for (std::size_t i = 0; i < m_storage.size(); ++i) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(m_storage[i]);
        if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
        std::memcpy(bytes.data() + i * sizeof bits, &bits, sizeof bits);
    }
    return bytes;
}

DozuraZedVoicePack::Style DozuraZedVoicePack::slice(std::int64_t phonemeCount) const
{
    const auto row = static_cast<std::size_t>(std::clamp<std::int64_t>(phonemeCount - 1, 0, rows - 1));
    const auto begin = m_storage.begin() + static_cast<std::ptrdiff_t>(row * columns);
    Style style;
    style.styleTimbre.assign(begin, begin + halfColumns);
    style.styleS.assign(begin + halfColumns, begin + columns);
    return style;
}

}  // namespace vocalbrook
