#include <Vocalbrook/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h>

#include "PocketTtsFixtures.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

using namespace testing;
using ParseError = SentencePieceProto::ParseError;

std::span<const std::uint8_t> bytesOf(const std::string& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

SentencePieceTokenizer tokenizerOf(const std::vector<FixturePiece>& pieces)
{
    const std::string model = sentencePieceModel(pieces);
    auto tokenizer = SentencePieceTokenizer::make(bytesOf(model));
    EXPECT_TRUE(tokenizer);
    return tokenizer ? *tokenizer : SentencePieceTokenizer{};
}

const std::string mark = "\xE2\x96\x81";

TEST(SentencePieceProto, ReadsPiecesAndSkipsEverythingElse)
{
    // A piece without text or score, unknown fields of every wire type inside and outside pieces.
    const std::string bare = lengthDelimited(1, varint(3 << 3) + varint(2));
    const std::string extra = varint(4 << 3 | 1) + std::string(8, '\x01') + varint(6 << 3 | 5) + std::string(4, '\x02')
        + lengthDelimited(7, "xyz");
    const std::string model = lengthDelimited(3, "normaliser") + lengthDelimited(1, lengthDelimited(1, "ab") + extra + fixed32Field(2, -1.5f))
        + bare + varint(9 << 3 | 1) + std::string(8, '\0') + varint(10 << 3 | 5) + std::string(4, '\0');
    const auto pieces = SentencePieceProto::parse(bytesOf(model));
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2U);
    EXPECT_EQ((*pieces)[0], (SentencePieceProto::Piece{"ab", -1.5f}));
    EXPECT_EQ((*pieces)[1], (SentencePieceProto::Piece{"", 0.0f}));
    EXPECT_TRUE(SentencePieceProto::parse(bytesOf(""))->empty());
}

TEST(SentencePieceProto, RefusesBrokenFiles)
{
    const std::string piece = lengthDelimited(1, lengthDelimited(1, "ab"));
    struct Case {
        std::string name;
        std::string bytes;
        ParseError error;
    };
    const std::vector<Case> cases{
        {"ten-byte varint with the top bit set", std::string(9, '\xFF') + "\x81", ParseError::invalidData},
        {"varint cut short", "\x80", ParseError::unexpectedEnd},
        {"length past the end", piece.substr(0, piece.size() - 1), ParseError::unexpectedEnd},
        {"group at the top", varint(2 << 3 | 3), ParseError::invalidData},
        {"end group inside a piece", lengthDelimited(1, varint(5 << 3 | 4)), ParseError::invalidData},
        {"fixed64 past the end", varint(2 << 3 | 1) + "1234", ParseError::unexpectedEnd},
        {"score past the piece's end", lengthDelimited(1, varint(2 << 3 | 5) + "12"), ParseError::unexpectedEnd},
        {"text not UTF-8", lengthDelimited(1, lengthDelimited(1, "\xC3(")), ParseError::invalidUtf8},
        {"overlong UTF-8", lengthDelimited(1, lengthDelimited(1, "\xC0\xAF")), ParseError::invalidUtf8},
    };
    for (const Case& c : cases) {
        const auto pieces = SentencePieceProto::parse(bytesOf(c.bytes));
        ASSERT_FALSE(pieces) << c.name;
        EXPECT_EQ(pieces.error(), c.error) << c.name;
    }
}

TEST(SentencePieceTokenizer, VocabularyFigures)
{
    const auto empty = tokenizerOf({});
    EXPECT_EQ(empty.maxPieceLength(), 0);
    EXPECT_EQ(empty.unknownScore(), -10.0f);
    EXPECT_TRUE(empty.encode("anything").empty());
    EXPECT_EQ(tokenizerOf({{"a", -3.0f}, {"b", -20.5f}}).unknownScore(), -30.5f);
    EXPECT_EQ(tokenizerOf({{"a", 3.0f}, {"b", 2.0f}}).unknownScore(), -10.0f);
    const auto counted = tokenizerOf({{mark + "é", -1.0f}, {"ab", -1.0f}, {"<0x0A>", -1.0f}});
    EXPECT_EQ(counted.maxPieceLength(), 6) << "scalars, not bytes";
    EXPECT_EQ(counted.byteToId().at(0x0A), 2);
}

TEST(SentencePieceTokenizer, EncodesByTheBestScoreWithByteFallback)
{
    // 0 ▁, 1 a, 2 b, 3 ▁a, 4 ab, 5 ▁ab, 6 <0xC3>, 7 <0xA9>, 8 x, 9 x (the later one wins), 10 <0x41>
    const auto tokenizer = tokenizerOf({{mark, -2.0f},
                                        {"a", -2.0f},
                                        {"b", -2.0f},
                                        {mark + "a", -1.0f},
                                        {"ab", -1.0f},
                                        {mark + "ab", -5.0f},
                                        {"<0xC3>", -3.0f},
                                        {"<0xA9>", -3.0f},
                                        {"x", -1.0f},
                                        {"x", -1.0f},
                                        {"<0x41>", -3.0f}});
    struct Case {
        std::string text;
        std::vector<std::int32_t> ids;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"a b", {3, 0, 2}},  // ▁a ▁ b
        {" a", {0, 3}},  // ▁ ▁a
        // ▁a+b and ▁+ab tie at −3; the longest last piece (ab, starting earliest) wins.
        {"ab", {0, 4}},
        {"é", {0, 6, 7}},  // no piece for é: its two bytes, in order
        {"x", {0, 9}},
        {"a\tb", {3, 2}},  // the tab has no piece and no byte piece: dropped
        {"<0x41>", {0, 10}},  // the piece's own text matches it
    };
    for (const Case& c : cases) EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;
    // Without byte pieces an unknown character leaves no trace and its neighbours are unaffected.
    EXPECT_EQ(tokenizerOf({{mark + "a", -1.0f}, {"b", -1.0f}}).encode("aéb"), (std::vector<std::int32_t>{0, 1}));
}

}  // namespace
}  // namespace vocalbrook
