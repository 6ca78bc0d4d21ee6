#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocalbrook {

// Reads the piece list of a SentencePiece model file (Protocol Buffers wire format) and nothing
// else of it.
namespace SentencePieceProto {

struct Piece {
    std::string piece;  // UTF-8; "▁" marks a word boundary
    float score = 0.0f;
    friend bool operator==(const Piece&, const Piece&) = default;
};

enum class ParseError {
    invalidData,  // an unsupported wire type, or a varint longer than ten bytes
    unexpectedEnd,  // a value runs past the end of its message
    invalidUtf8,  // a piece text is not UTF-8
};

std::expected<std::vector<Piece>, ParseError> parse(std::span<const std::uint8_t> data);

}  // namespace SentencePieceProto

// A unigram tokenizer over a SentencePiece vocabulary: a Viterbi search over piece scores, with
// byte pieces for characters no piece covers. Immutable; any thread may encode.
class SentencePieceTokenizer {
public:
    static std::expected<SentencePieceTokenizer, SentencePieceProto::ParseError>
    make(std::span<const std::uint8_t> modelData);

    // Spaces become "▁", one "▁" goes in front; then the search. Never fails.
    std::vector<std::int32_t> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const noexcept { return m_pieces; }
    std::int64_t maxPieceLength() const noexcept { return m_maxPieceLength; }
    float unknownScore() const noexcept { return m_unknownScore; }
    const std::map<std::uint8_t, std::int32_t>& byteToId() const noexcept { return m_byteToId; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    std::vector<std::int32_t> viterbiDecode(std::string_view marked) const;
    std::vector<std::int32_t> byteFallbackIds(std::string_view scalar) const;

    std::vector<SentencePieceProto::Piece> m_pieces;
    std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>> m_pieceToId;
    std::int64_t m_maxPieceLength = 0;
    std::map<std::uint8_t, std::int32_t> m_byteToId;
    float m_unknownScore = -10.0f;
};

}  // namespace vocalbrook
