#include "PocketTtsFixtures.h"

#include <bit>
#include <fstream>

namespace vocalbrook::testing {

std::string varint(std::uint64_t value)
{
    std::string bytes;
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        bytes.push_back(static_cast<char>(byte));
    } while (value);
    return bytes;
}

std::string lengthDelimited(int field, std::string_view bytes)
{
    return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}

std::string fixed32Field(int field, float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    std::string bytes = varint(static_cast<std::uint64_t>(field) << 3 | 5);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
    return bytes;
}

std::string sentencePieceModel(const std::vector<FixturePiece>& pieces)
{
    std::string model = lengthDelimited(2, lengthDelimited(1, "unigram trainer"));
    for (const FixturePiece& piece : pieces) {
        const std::string message = lengthDelimited(1, piece.text) + fixed32Field(2, piece.score) + varint(3 << 3 | 0) + varint(1);
        model += lengthDelimited(1, message);
    }
    return model + varint(5 << 3 | 0) + varint(300);
}

std::string characterModel(std::u32string_view characters)
{
    std::vector<FixturePiece> pieces{{"\xE2\x96\x81", -1.0f}};
    for (const char32_t c : characters) {
        std::string text;
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xE0 | (c >> 12)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        pieces.push_back({text, -1.0f});
    }
    return sentencePieceModel(pieces);
}

std::string safetensors(const std::vector<FixtureTensor>& tensors, std::string_view extraHeader)
{
    std::string header = "{";
    std::string data;
    for (const FixtureTensor& tensor : tensors) {
        if (header.size() > 1) header += ",";
        header += "\"" + tensor.name + "\":{\"dtype\":\"" + tensor.dtype + "\",\"shape\":[";
        for (std::size_t i = 0; i < tensor.shape.size(); ++i) header += (i ? "," : "") + std::to_string(tensor.shape[i]);
        header += "],\"data_offsets\":[" + std::to_string(data.size()) + "," + std::to_string(data.size() + tensor.bytes.size()) + "]}";
        data += tensor.bytes;
    }
    if (!extraHeader.empty()) header += std::string(header.size() > 1 ? "," : "") + std::string(extraHeader);
    header += "}";
    std::string file;
    for (int k = 0; k < 8; ++k) file.push_back(static_cast<char>((header.size() >> (8 * k)) & 0xFF));
    return file + header + data;
}

std::string floatBytes(const std::vector<float>& values)
{
    std::string bytes;
    for (const float value : values) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
    }
    return bytes;
}

std::string int64Bytes(std::int64_t value)
{
    std::string bytes;
    for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * k)) & 0xFF));
    return bytes;
}

std::string voiceSnapshot(int layers, std::int64_t positions, std::int64_t offset)
{
    std::vector<FixtureTensor> tensors;
    for (int layer = 0; layer < layers; ++layer) {
        std::vector<float> cache(static_cast<std::size_t>(2 * positions * 1024));
        for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<float>(layer) + static_cast<float>(i) / 1000.0f;
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        tensors.push_back({prefix + "cache", "F32", {2, 1, positions, 16, 64}, floatBytes(cache)});
        tensors.push_back({prefix + "offset", "I64", {1}, int64Bytes(offset + layer)});
    }
    return safetensors(tensors);
}

void writeFile(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vocalbrook::testing
