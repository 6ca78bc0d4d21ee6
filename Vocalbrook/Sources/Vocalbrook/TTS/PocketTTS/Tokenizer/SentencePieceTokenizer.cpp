#include "SentencePieceTokenizer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vocalbrook {

namespace {

using SentencePieceProto::ParseError;
using Bytes = std::span<const std::uint8_t>;

std::expected<std::uint64_t, ParseError> readVarint(Bytes bytes, std::size_t count, std::size_t& offset)
{
    if (offset >= count) return std::unexpected(ParseError::unexpectedEnd);
    std::uint64_t value = 0;
    for (int k = 0; k < 10; ++k) {
        if (offset >= count) return std::unexpected(ParseError::unexpectedEnd);
        const std::uint8_t byte = bytes[offset++];
        if (k == 9) {
            if (byte & 0x80) return std::unexpected(ParseError::invalidData);
            value |= static_cast<std::uint64_t>(byte & 1) << 63;
            return value;
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * k);
        if (!(byte & 0x80)) return value;
    }
    return value;
}

// Moves past `length` bytes when they lie before `end`.
std::expected<void, ParseError> skip(std::size_t& offset, std::uint64_t length, std::size_t end)
{
    if (length > end - offset) return std::unexpected(ParseError::unexpectedEnd);
    offset += static_cast<std::size_t>(length);
    return {};
}

// Length in scalars of valid UTF-8, or -1 for anything else (overlongs, surrogates, beyond U+10FFFF).
std::int64_t scalarCount(std::string_view text)
{
    std::int64_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t scalar = 0;
        if (lead < 0x80) {
            length = 1;
            scalar = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            scalar = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            scalar = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            scalar = lead & 0x07;
        } else {
            return -1;
        }
        if (i + length > text.size()) return -1;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return -1;
            scalar = (scalar << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return -1;
        i += length;
        ++count;
    }
    return count;
}

// Byte length of the scalar starting at `i`; a byte that starts no valid sequence stands alone.
std::size_t scalarLength(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (i + length > text.size() || scalarCount(text.substr(i, length)) != 1) return 1;
    return length;
}

std::expected<SentencePieceProto::Piece, ParseError> parsePiece(Bytes bytes, std::size_t start, std::size_t end)
{
    SentencePieceProto::Piece piece;
    std::size_t offset = start;
    while (offset < end) {
        const auto tag = readVarint(bytes, end, offset);
        if (!tag) return std::unexpected(tag.error());
        const auto wireType = *tag & 7;
        const auto field = *tag >> 3;
        if (field == 1 && wireType == 2) {
            const auto length = readVarint(bytes, end, offset);
            if (!length) return std::unexpected(length.error());
            if (*length > end - offset) return std::unexpected(ParseError::unexpectedEnd);
            std::string text(reinterpret_cast<const char*>(bytes.data() + offset), static_cast<std::size_t>(*length));
            if (scalarCount(text) < 0) return std::unexpected(ParseError::invalidUtf8);
            piece.piece = std::move(text);
            offset += static_cast<std::size_t>(*length);
        } else if (field == 2 && wireType == 5) {
            if (end - offset < 4) return std::unexpected(ParseError::unexpectedEnd);
            const std::uint32_t bits = static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8)
                | (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
            std::memcpy(&piece.score, &bits, 4);
            offset += 4;
        } else {
            std::expected<void, ParseError> skipped;
            switch (wireType) {
            case 0: {
                const auto ignored = readVarint(bytes, end, offset);
                if (!ignored) return std::unexpected(ignored.error());
                break;
            }
            case 1: skipped = skip(offset, 8, end); break;
            case 2: {
                const auto length = readVarint(bytes, end, offset);
                if (!length) return std::unexpected(length.error());
                skipped = skip(offset, *length, end);
                break;
            }
            case 5: skipped = skip(offset, 4, end); break;
            default: return std::unexpected(ParseError::invalidData);
            }
            if (!skipped) return std::unexpected(skipped.error());
        }
    }
    return piece;
}

constexpr std::string_view boundaryMark = "\xE2\x96\x81";  // ▁

}  // namespace

std::expected<std::vector<SentencePieceProto::Piece>, ParseError> SentencePieceProto::parse(Bytes data)
{
    std::vector<Piece> pieces;
    const std::size_t end = data.size();
    std::size_t offset = 0;
    while (offset < end) {
        const auto tag = readVarint(data, end, offset);
        if (!tag) return std::unexpected(tag.error());
        std::expected<void, ParseError> skipped;
        switch (*tag & 7) {
        case 0: {
            const auto ignored = readVarint(data, end, offset);
            if (!ignored) return std::unexpected(ignored.error());
            break;
        }
        case 1: skipped = skip(offset, 8, end); break;
        case 5: skipped = skip(offset, 4, end); break;
        case 2: {
            const auto length = readVarint(data, end, offset);
            if (!length) return std::unexpected(length.error());
            if (*length > end - offset) return std::unexpected(ParseError::unexpectedEnd);
            const std::size_t fieldEnd = offset + static_cast<std::size_t>(*length);
            if ((*tag >> 3) == 1) {
                auto piece = parsePiece(data, offset, fieldEnd);
                if (!piece) return std::unexpected(piece.error());
                pieces.push_back(std::move(*piece));
            }
            offset = fieldEnd;
            break;
        }
        default: return std::unexpected(ParseError::invalidData);
        }
        if (!skipped) return std::unexpected(skipped.error());
    }
    return pieces;
}

std::expected<SentencePieceTokenizer, ParseError> SentencePieceTokenizer::make(Bytes modelData)
{
    auto pieces = SentencePieceProto::parse(modelData);
    if (!pieces) return std::unexpected(pieces.error());
    SentencePieceTokenizer tokenizer;
    tokenizer.m_pieces = std::move(*pieces);
    float lowest = 0.0f;
    for (std::size_t id = 0; id < tokenizer.m_pieces.size(); ++id) {
        const auto& piece = tokenizer.m_pieces[id];
        tokenizer.m_pieceToId.insert_or_assign(piece.piece, static_cast<std::int32_t>(id));
        tokenizer.m_maxPieceLength = std::max(tokenizer.m_maxPieceLength, scalarCount(piece.piece));
        lowest = std::min(lowest, piece.score);
    }
    tokenizer.m_unknownScore = lowest - 10.0f;
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        const auto found = tokenizer.m_pieceToId.find(std::string_view(name));
        if (found != tokenizer.m_pieceToId.end()) tokenizer.m_byteToId[static_cast<std::uint8_t>(byte)] = found->second;
    }
    return tokenizer;
}

std::vector<std::int32_t> SentencePieceTokenizer::encode(std::string_view text) const
{
    if (text.empty()) return {};
    std::string marked(boundaryMark);
    marked.reserve(text.size() * 2);
    for (const char c : text) {
        if (c == ' ') marked += boundaryMark;
        else marked += c;
    }
    return viterbiDecode(marked);
}

std::vector<std::int32_t> SentencePieceTokenizer::viterbiDecode(std::string_view marked) const
{
    // Byte offsets of the scalars; offsets[n] is the end.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < marked.size(); i += scalarLength(marked, i)) offsets.push_back(i);
    const std::size_t n = offsets.size();
    if (n == 0) return {};
    offsets.push_back(marked.size());

    constexpr std::int32_t unknownMarker = -1;
    struct Back {
        std::int32_t id = 0;
        std::size_t previous = 0;
    };
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<Back> back(n + 1);
    best[0] = 0.0f;
    const auto longest = static_cast<std::size_t>(std::max<std::int64_t>(m_maxPieceLength, 0));
    for (std::size_t i = 0; i < n; ++i) {
        bool singleScalarPiece = false;
        for (std::size_t length = 1; length <= std::min(longest, n - i); ++length) {
            const std::string_view key = marked.substr(offsets[i], offsets[i + length] - offsets[i]);
            const auto found = m_pieceToId.find(key);
            if (found == m_pieceToId.end()) continue;
            if (length == 1) singleScalarPiece = true;
            const float total = best[i] + m_pieces[static_cast<std::size_t>(found->second)].score;
            if (total > best[i + length]) {
                best[i + length] = total;
                back[i + length] = {found->second, i};
            }
        }
        if (!singleScalarPiece) {
            const float total = best[i] + m_unknownScore;
            if (total > best[i + 1]) {
                best[i + 1] = total;
                back[i + 1] = {unknownMarker, i};
            }
        }
    }
    std::vector<std::int32_t> ids;
    std::size_t position = n;
    while (position > 0) {
        const Back step = back[position];
        if (step.id == unknownMarker) {
            const auto bytes = byteFallbackIds(marked.substr(offsets[step.previous], offsets[step.previous + 1] - offsets[step.previous]));
            ids.insert(ids.end(), bytes.rbegin(), bytes.rend());
        } else {
            ids.push_back(step.id);
        }
        position = step.previous;
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::vector<std::int32_t> SentencePieceTokenizer::byteFallbackIds(std::string_view scalar) const
{
    std::vector<std::int32_t> ids;
    for (const char c : scalar) {
        const auto found = m_byteToId.find(static_cast<std::uint8_t>(c));
        if (found == m_byteToId.end()) return {};
        ids.push_back(found->second);
    }
    return ids;
}

}  // namespace vocalbrook
