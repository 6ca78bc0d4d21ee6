#include "Vocalbrook/TTS/Chatterbox/Assets/ChatterboxTables.h"

#include "Vocalbrook/Shared/MLMultiArray.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace vocalbrook {
namespace {

namespace vbt = vocalbrook::testing;

std::string littleEndian64(std::int64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFFU);
    }
    return bytes;
}

std::string floatBytes(std::initializer_list<float> values)
{
    std::string bytes;
    for (const float value : values) {
        char raw[4];
        std::memcpy(raw, &value, 4);
        bytes.append(raw, 4);
    }
    return bytes;
}

std::string halfBytes(std::initializer_list<float> values)
{
    std::string bytes;
    for (const float value : values) {
        const auto half = floatToHalf(value);
        bytes += static_cast<char>(half & 0xFFU);
        bytes += static_cast<char>(half >> 8U);
    }
    return bytes;
}

class ChatterboxTablesTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& bytes, const std::string& name = "t.safetensors")
    {
        const auto path = m_folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path file(const std::string& header, const std::string& data)
    {
        return write(littleEndian64(static_cast<std::int64_t>(header.size())) + header + data);
    }

    vbt::TemporaryFolder m_folder;
};

TEST_F(ChatterboxTablesTest, MalformedFilesAndTensorsAreRefusedWithTheirTexts)
{
    const std::string six = halfBytes({1, 2, 3, 4, 5, 6});  // 12 bytes
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"seven bytes", std::string(7, '\0'), "t.safetensors: truncated header"},
        {"header past the end", littleEndian64(100) + "{}", "t.safetensors: bad JSON header"},
        {"negative header length", littleEndian64(-1) + "{}", "t.safetensors: bad JSON header"},
        {"array header", littleEndian64(2) + "[]", "t.safetensors: bad JSON header"},
        {"missing tensor", littleEndian64(2) + "{}", "missing tensor 'text_emb'"},
    };
    for (const auto& c : cases) {
        const auto loaded = ChatterboxTables::load(write(c.bytes));
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error(), ChatterboxError::malformedAsset(c.text)) << c.what;
    }

    // A bad entry fails the whole file, whichever tensor is asked for.
    const std::string good = R"("text_emb":{"dtype":"F32","shape":[1],"data_offsets":[0,4]})";
    for (const std::string bad : {R"({"dtype":"F32","shape":[1],"data_offsets":[0,4,4]})",
             R"({"dtype":"F32","shape":[1],"data_offsets":[0,8]})", R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})",
             R"({"dtype":"F32","shape":[1],"data_offsets":[4,0]})", R"({"dtype":3,"shape":[1],"data_offsets":[0,4]})",
             R"({"shape":[1],"data_offsets":[0,4]})", R"([1,2])"}) {
        const auto loaded = ChatterboxTables::load(file("{" + good + R"(,"bad":)" + bad + "}", floatBytes({1})));
        ASSERT_FALSE(loaded) << bad;
        EXPECT_EQ(loaded.error(), ChatterboxError::malformedAsset("t.safetensors: entry bad")) << bad;
    }

    const struct {
        std::string header;
        std::string data;
        std::string text;
    } tensors[] = {
        {R"({"text_emb":{"dtype":"F32","shape":[2,3],"data_offsets":[0,12]}})", six,
            "tensor 'text_emb' shape/data mismatch"},
        {R"({"text_emb":{"dtype":"BF16","shape":[2,3],"data_offsets":[0,12]}})", six,
            "tensor 'text_emb': unsupported dtype BF16"},
        {R"({"text_emb":{"dtype":"BF16","shape":[5],"data_offsets":[0,5]}})", six,
            "tensor 'text_emb': 5 bytes not 2-aligned"},
        {R"({"text_emb":{"dtype":"F32","shape":[6],"data_offsets":[0,6]}})", six, "tensor 'text_emb': 6 bytes not 4-aligned"},
        {R"({"text_emb":{"dtype":"F32","shape":[4294967296,4294967296,2],"data_offsets":[0,0]}})", "",
            "tensor 'text_emb': shape overflow"},
        {R"({"text_emb":{"dtype":"F32","shape":[],"data_offsets":[0,8]}})", floatBytes({1, 2}),
            "tensor 'text_emb' shape/data mismatch"},
    };
    for (const auto& c : tensors) {
        const auto loaded = ChatterboxTables::load(file(c.header, c.data));
        ASSERT_FALSE(loaded) << c.header;
        EXPECT_EQ(loaded.error(), ChatterboxError::malformedAsset(c.text)) << c.header;
    }

    const auto unreadable = ChatterboxTables::load(m_folder / "absent.safetensors");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ChatterboxError::Kind::underlying);
    const auto syntax = ChatterboxTables::load(file("{\"a\":", ""));
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind, ChatterboxError::Kind::underlying);
}

// Half floats widen, leading ones in the shape do not matter, a scalar is one cell, metadata is
// skipped and never readable as a tensor.
TEST_F(ChatterboxTablesTest, ReadsTablesOfBothFloatTypes)
{
    const std::string header = R"({"__metadata__":{"format":"pt"},)"
                               R"("text_emb":{"dtype":"F16","shape":[2,3],"data_offsets":[0,12]},)"
                               R"("speech_emb":{"dtype":"F32","shape":[1,2,2],"data_offsets":[12,28]},)"
                               R"("text_pos_emb":{"dtype":"F32","shape":[],"data_offsets":[28,32]},)"
                               R"("speech_pos_emb":{"dtype":"F32","shape":[0,4],"data_offsets":[32,32]}})";
    const auto loaded = ChatterboxTables::load(
        file(header, halfBytes({0.5F, -1.0F, 2.0F, 0.333333F, 65504.0F, 0.0F}) + floatBytes({1, 2, 3, 4}) + floatBytes({7})));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->textEmb.rows, 2);
    EXPECT_EQ(loaded->textEmb.cols, 3);
    ASSERT_EQ(loaded->textEmb.values.size(), 6U);
    EXPECT_EQ(loaded->textEmb.values[1], -1.0F);
    EXPECT_NEAR(loaded->textEmb.values[3], 0.333333F, 1e-3F);
    EXPECT_EQ(loaded->textEmb.values[4], 65504.0F);
    EXPECT_EQ(loaded->speechEmb, (ChatterboxTables::Table{2, 2, {1, 2, 3, 4}}));
    EXPECT_EQ(loaded->textPos, (ChatterboxTables::Table{1, 1, {7}}));
    EXPECT_EQ(loaded->speechPos, (ChatterboxTables::Table{0, 4, {}}));

    const auto metadataAsTensor = ChatterboxTables::loadNanoTables(
        file(R"({"__metadata__":{"a":"b"},"text_emb":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", floatBytes({1})));
    ASSERT_FALSE(metadataAsTensor);
    EXPECT_EQ(metadataAsTensor.error(), ChatterboxError::malformedAsset("missing tensor 'speech_emb'"));
}

TEST_F(ChatterboxTablesTest, VoiceReadsPromptTokensAsI32Only)
{
    const std::string tensors = R"("t3_cond_emb":{"dtype":"F32","shape":[1,2],"data_offsets":[0,8]},)"
                                R"("prompt_feat":{"dtype":"F32","shape":[1,1],"data_offsets":[8,12]},)"
                                R"("embedding":{"dtype":"F32","shape":[1,1],"data_offsets":[12,16]},)";
    std::string ints;
    for (const std::int32_t v : {3, -2}) {
        char raw[4];
        std::memcpy(raw, &v, 4);
        ints.append(raw, 4);
    }
    const auto data = floatBytes({1, 2, 3, 4}) + ints;
    const auto voice = ChatterboxTables::loadVoice(
        file("{" + tensors + R"("prompt_token":{"dtype":"I32","shape":[2],"data_offsets":[16,24]}})", data));
    ASSERT_TRUE(voice) << voice.error();
    EXPECT_EQ(voice->promptTokens, (std::vector<std::int32_t>{3, -2}));
    EXPECT_EQ(voice->embedding, (std::vector<float>{4}));
    EXPECT_EQ(voice->condEmb.cols, 2);

    const auto wide = ChatterboxTables::loadVoice(
        file("{" + tensors + R"("prompt_token":{"dtype":"I64","shape":[1],"data_offsets":[16,24]}})", data));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), ChatterboxError::malformedAsset("tensor 'prompt_token': expected I32, got I64"));
    const auto ragged = ChatterboxTables::loadVoice(
        file("{" + tensors + R"("prompt_token":{"dtype":"I32","shape":[1],"data_offsets":[16,22]}})", data));
    ASSERT_FALSE(ragged);
    EXPECT_EQ(ragged.error(), ChatterboxError::malformedAsset("tensor 'prompt_token': 6 bytes not 4-aligned"));
}

TEST(ChatterboxTablesValidate, ChecksTheMultilingualDimensions)
{
    const auto table = [](std::int64_t rows, std::int64_t cols) { return ChatterboxTables::Table{rows, cols, {}}; };
    const ChatterboxTables good{table(2454, 1024), table(8194, 1024), table(256, 1024), table(1024, 1024)};
    const auto voice = [&](std::int64_t tokens, std::int64_t frames, std::int64_t featCols = 80, std::size_t embedding = 192) {
        return ChatterboxTables::Voice{table(34, 1024), std::vector<std::int32_t>(static_cast<std::size_t>(tokens)),
            table(frames, featCols), std::vector<float>(embedding)};
    };
    const auto tablesText = ChatterboxError::malformedAsset("tables dimensions mismatch");
    const auto voiceText = ChatterboxError::malformedAsset("voice dimensions mismatch");

    EXPECT_TRUE(ChatterboxTables::validate(good, voice(150, 300)));
    EXPECT_TRUE(ChatterboxTables::validate(
        {table(3000, 1024), table(9000, 1024), table(300, 1024), table(2048, 1024)}, voice(500, 1000)));

    const struct {
        const char* what;
        ChatterboxTables tables;
        ChatterboxTables::Voice voice;
        ChatterboxError error;
    } cases[] = {
        {"2453 text rows", {table(2453, 1024), good.speechEmb, good.textPos, good.speechPos}, voice(150, 300), tablesText},
        {"8193 speech rows", {good.textEmb, table(8193, 1024), good.textPos, good.speechPos}, voice(150, 300), tablesText},
        {"255 text positions", {good.textEmb, good.speechEmb, table(255, 1024), good.speechPos}, voice(150, 300), tablesText},
        {"1023 speech positions", {good.textEmb, good.speechEmb, good.textPos, table(1023, 1024)}, voice(150, 300), tablesText},
        {"narrow speech table", {good.textEmb, table(8194, 1023), good.textPos, good.speechPos}, voice(150, 300), tablesText},
        {"tables before voice", {table(2453, 1024), good.speechEmb, good.textPos, good.speechPos}, voice(151, 300), tablesText},
        {"151 tokens, 300 frames", good, voice(151, 300), voiceText},
        {"1200 frames", good, voice(600, 1200), voiceText},
        {"79 feature columns", good, voice(150, 300, 79), voiceText},
        {"191 embedding values", good, voice(150, 300, 80, 191), voiceText},
        {"cond width", good, {table(34, 512), std::vector<std::int32_t>(150), table(300, 80), std::vector<float>(192)}, voiceText},
    };
    for (const auto& c : cases) {
        const auto result = ChatterboxTables::validate(c.tables, c.voice);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace vocalbrook
