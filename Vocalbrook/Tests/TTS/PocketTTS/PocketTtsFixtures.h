#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook::testing {

// Protocol Buffers pieces for hand-made SentencePiece model files.
std::string varint(std::uint64_t value);
std::string lengthDelimited(int field, std::string_view bytes);
std::string fixed32Field(int field, float value);

struct FixturePiece {
    std::string text;
    float score = 0.0f;
};

// A model file: a trainer-spec field the reader must skip, then one piece message per entry
// (text, score and a type varint).
std::string sentencePieceModel(const std::vector<FixturePiece>& pieces);

// One piece per scalar of `characters` plus "▁", each scoring −1: every scalar is one token.
std::string characterModel(std::u32string_view characters);

// A safetensors file from entries written in order.
struct FixtureTensor {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string bytes;
};
std::string safetensors(const std::vector<FixtureTensor>& tensors, std::string_view extraHeader = "");

std::string floatBytes(const std::vector<float>& values);
std::string int64Bytes(std::int64_t value);

// A voice snapshot of `layers` layers and S = `positions`; layer l's cache holds l + i/1000 at i,
// its offset is `offset` + l.
std::string voiceSnapshot(int layers, std::int64_t positions, std::int64_t offset);

void writeFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vocalbrook::testing
