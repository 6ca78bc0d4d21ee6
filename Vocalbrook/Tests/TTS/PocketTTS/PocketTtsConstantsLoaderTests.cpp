#include <Vocalbrook/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h>

#include "PocketTtsFixtures.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace PocketTtsConstantsLoader;
using Kind = LoadError::Kind;

// A complete pack folder: 32 BOS values, two table rows, a tiny tokenizer.
void writePack(const fs::path& root)
{
    const fs::path folder = root / "constants_bin";
    writeFile(folder / "bos_emb.bin", floatBytes(std::vector<float>(32, 0.5f)));
    writeFile(folder / "text_embed_table.bin", floatBytes(std::vector<float>(2048, 1.0f)));
    writeFile(folder / "tokenizer.model", sentencePieceModel({{"\xE2\x96\x81", -1.0f}, {"a", -1.0f}}));
}

TEST(PocketTtsConstantsLoader, LoadsAPackAndChecksEveryFileSize)
{
    TemporaryFolder folder;
    const fs::path root = folder / "english";
    writePack(root);
    auto bundle = load(root);
    ASSERT_TRUE(bundle) << bundle.error().description();
    EXPECT_EQ(bundle->bosEmbedding, std::vector<float>(32, 0.5f));
    EXPECT_EQ(bundle->textEmbedTable.size(), 2048U);
    EXPECT_EQ(bundle->tokenizer.encode("a"), (std::vector<std::int32_t>{0, 1}));
    EXPECT_FALSE(bundle->bosBeforeVoice);

    struct Case {
        std::string file;
        std::size_t bytes;
        std::optional<LoadError> error;
    };
    const std::vector<Case> cases{
        {"bos_emb.bin", 131, std::nullopt},
        {"bos_emb.bin", 132, LoadError::invalidSize("bos_emb", 32, 33)},
        {"bos_emb.bin", 0, LoadError::invalidSize("bos_emb", 32, 0)},
        {"text_embed_table.bin", 4096, std::nullopt},
        {"text_embed_table.bin", 0, LoadError::invalidSize("text_embed_table", 1024, 0)},
        {"text_embed_table.bin", 8196, LoadError::invalidSize("text_embed_table", 1024, 2049)},
        {"bos_before_voice.bin", 4099, std::nullopt},
        {"bos_before_voice.bin", 4092, LoadError::invalidSize("bos_before_voice", 1024, 1023)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " of " + std::to_string(c.bytes) + " bytes");
        writePack(root);
        fs::remove(root / "constants_bin" / "bos_before_voice.bin");
        writeFile(root / "constants_bin" / c.file, std::string(c.bytes, '\0'));
        const auto result = load(root);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result) << result.error().description();
        }
    }
    writePack(root);
    writeFile(root / "constants_bin" / "bos_before_voice.bin", floatBytes(std::vector<float>(1024, 2.0f)));
    EXPECT_EQ(load(root)->bosBeforeVoice, std::vector<float>(1024, 2.0f));

    // Missing files, in the order they are read, and a tokenizer that does not parse.
    for (const auto& [file, error] : std::vector<std::pair<std::string, LoadError>>{
             {"bos_emb.bin", LoadError::fileNotFound("bos_emb")},
             {"text_embed_table.bin", LoadError::fileNotFound("text_embed_table")},
             {"tokenizer.model", LoadError::fileNotFound("tokenizer.model")}}) {
        writePack(root);
        fs::remove(root / "constants_bin" / file);
        EXPECT_EQ(load(root).error(), error);
    }
    writePack(root);
    writeFile(root / "constants_bin" / "tokenizer.model", "\x13");
    EXPECT_EQ(load(root).error().kind, Kind::tokenizerLoadFailed);
}

TEST(PocketTtsConstantsLoader, VoicesByCleanedName)
{
    TemporaryFolder folder;
    const fs::path root = folder / "english";
    writeFile(root / "constants_bin" / "alba_2.safetensors", voiceSnapshot(2, 3, 10));
    const auto voice = loadVoice(" ../alba 2.", root);
    EXPECT_FALSE(voice) << "'alba2' is not 'alba_2'";
    EXPECT_EQ(voice.error(), LoadError::fileNotFound("alba2.safetensors"));

    const auto alba = loadVoice("al/ba_2.", root);
    ASSERT_TRUE(alba) << alba.error().description();
    EXPECT_EQ(alba->promptLength, 0);
    EXPECT_TRUE(alba->audioPrompt.empty());
    ASSERT_TRUE(alba->cacheSnapshot);
    EXPECT_EQ(alba->cacheSnapshot->cacheSeqLen, 3);
    ASSERT_EQ(alba->cacheSnapshot->layers.size(), 2U);
    EXPECT_EQ(alba->cacheSnapshot->layers[1].offset, 11);
    EXPECT_EQ(alba->cacheSnapshot->layers[1].cache.size(), 2U * 3 * 1024);
    EXPECT_FLOAT_EQ(alba->cacheSnapshot->layers[1].cache[5], 1.005f);

    EXPECT_EQ(loadVoice("./-", root).error(), LoadError::fileNotFound("invalid voice name: ./-"));
    EXPECT_EQ(cleanVoiceName("Zoë №7 声_1"), "Zoë7声_1");
}

TEST(PocketTtsConstantsLoader, SafetensorsStructure)
{
    const std::string header0 = int64Bytes(0);
    const auto big = std::string("\0\0\0\0\0\0\0\x80", 8);
    auto error = parseSafetensors(header0, "v").error();
    EXPECT_EQ(error.kind, Kind::malformed);
    EXPECT_TRUE(error.text.starts_with("v.safetensors: header JSON parse failed: ")) << error.text;
    EXPECT_EQ(parseSafetensors(big, "v").error(),
              LoadError::invalidSize("v.safetensors: header length 9223372036854775808 exceeds Int.max",
                                     std::numeric_limits<std::int64_t>::max(), 8));
    EXPECT_EQ(parseSafetensors("1234567", "v").error(), LoadError::invalidSize("v.safetensors: too small", 8, 7));
    EXPECT_EQ(parseSafetensors(int64Bytes(10) + "{}", "v").error(), LoadError::invalidSize("v.safetensors: header overflow", 10, 10));
    EXPECT_EQ(parseSafetensors(int64Bytes(2) + "[]", "v").error(), LoadError::malformed("v.safetensors: header is not a JSON object"));

    const auto withHeader = [](std::string header) { return int64Bytes(static_cast<std::int64_t>(header.size())) + header + "12345678"; };
    struct Case {
        std::string header;
        std::optional<LoadError> error;
    };
    const std::vector<Case> cases{
        {R"({"__metadata__": {"format": "pt"}, "note": "text", "t": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]}})", std::nullopt},
        {R"({"t": {"dtype": 3, "shape": [2], "data_offsets": [0, 8]}})", LoadError::malformed("v.safetensors: malformed entry 't'")},
        {R"({"t": {"dtype": "F32", "shape": ["2"], "data_offsets": [0, 8]}})", LoadError::malformed("v.safetensors: bad shape for 't'")},
        {R"({"t": {"dtype": "F32", "shape": [2], "data_offsets": [0, "8"]}})", LoadError::malformed("v.safetensors: bad offsets for 't'")},
        {R"({"t": {"dtype": "F32", "shape": [2], "data_offsets": [8, 4]}})",
         LoadError::invalidSize("v.safetensors: negative span for 't'", 8, 4)},
        {R"({"t": {"dtype": "F32", "shape": [2], "data_offsets": [0, 9]}})", std::nullopt},  // size set below
        {R"({"t": {"dtype": "F32", "shape": [2], "data_offsets": [-8, 4]}})",
         LoadError::invalidSize("v.safetensors: tensor 't' starts before the data", 0, -8)},
        {R"({"t": {"dtype": "F32", "shape": [2], "data_offsets": [0, 9223372036854775807]}})", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string file = withHeader(c.header);
        const auto parsed = parseSafetensors(file, "v");
        if (c.header.find("[0, 9]") != std::string::npos || c.header.find("9223372036854775807") != std::string::npos) {
            ASSERT_FALSE(parsed) << c.header;
            EXPECT_TRUE(parsed.error().text == "v.safetensors: tensor 't' overflows file") << parsed.error().text;
            EXPECT_EQ(parsed.error().expected, static_cast<std::int64_t>(file.size()));
        } else if (c.error) {
            ASSERT_FALSE(parsed) << c.header;
            EXPECT_EQ(parsed.error(), *c.error);
        } else {
            ASSERT_TRUE(parsed) << parsed.error().description();
            EXPECT_EQ(parsed->size(), 1U);
            EXPECT_EQ(parsed->at("t").byteOffset, static_cast<std::int64_t>(8 + c.header.size()));
            EXPECT_EQ(parsed->at("t").byteCount, 8);
        }
    }
}

TEST(PocketTtsConstantsLoader, VoiceSnapshotLayers)
{
    const auto layer = [](std::string index, std::int64_t positions = 1, std::string dtype = "F32") {
        return std::vector<FixtureTensor>{
            {"transformer.layers." + index + ".self_attn/cache", dtype, {2, 1, positions, 16, 64}, floatBytes(std::vector<float>(2048 * positions, 1.0f))},
            {"transformer.layers." + index + ".self_attn/offset", "I64", {1}, int64Bytes(4)}};
    };
    const auto join = [](std::vector<std::vector<FixtureTensor>> parts) {
        std::vector<FixtureTensor> all;
        for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return safetensors(all);
    };
    auto gap = parseVoiceSnapshot(join({layer("0"), layer("1"), layer("3")}), "v");
    EXPECT_EQ(gap.error(), LoadError::invalidSize("v.safetensors: layer indices not contiguous (gap at 2)", 2, 3));
    auto cacheOnly = layer("1");
    cacheOnly.pop_back();
    EXPECT_EQ(parseVoiceSnapshot(join({layer("0"), cacheOnly}), "v").error(),
              LoadError::malformed("v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"));
    EXPECT_TRUE(parseVoiceSnapshot(join({layer("0"), layer("01")}), "v"));
    EXPECT_TRUE(parseVoiceSnapshot(join({layer("0"), layer("+1")}), "v"));
    EXPECT_EQ(parseVoiceSnapshot(join({layer("0"), layer("1", 2)}), "v").error(),
              LoadError::malformed("v.safetensors: cache shape mismatch at layer 1 ([2, 1, 2, 16, 64] vs [2, 1, 1, 16, 64])"));
    EXPECT_EQ(parseVoiceSnapshot(join({layer("0", 1, "F16")}), "v").error(),
              LoadError::malformed("v.safetensors: layer 0 cache dtype F16 (want F32)"));
    EXPECT_EQ(parseVoiceSnapshot(safetensors({{"other", "F32", {1}, floatBytes({1})}}), "v").error(),
              LoadError::invalidSize("v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0));
    EXPECT_EQ(parseVoiceSnapshot(safetensors({{"transformer.layers.0.self_attn/cache", "F32", {2, 1, 1, 8, 64}, ""},
                                              {"transformer.layers.0.self_attn/offset", "I64", {1}, int64Bytes(0)}}),
                                 "v")
                  .error(),
              LoadError::malformed("v.safetensors: unexpected cache shape [2, 1, 1, 8, 64]"));
    EXPECT_EQ(parseVoiceSnapshot(safetensors({{"transformer.layers.0.self_attn/cache", "F32", {2, 1, 1, 16, 64}, ""},
                                              {"transformer.layers.0.self_attn/offset", "I32", {1}, "1234"}}),
                                 "v")
                  .error(),
              LoadError::malformed("v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"));
    // An offset entry too short to hold its integer is refused, never read past.
    EXPECT_EQ(parseVoiceSnapshot(safetensors({{"transformer.layers.0.self_attn/cache", "F32", {2, 1, 1, 16, 64}, ""},
                                              {"transformer.layers.0.self_attn/offset", "I64", {1}, "1234"}}),
                                 "v")
                  .error()
                  .kind,
              Kind::invalidSize);
    // A cache of any byte count loads; its users check it.
    const auto shortCache = parseVoiceSnapshot(safetensors({{"transformer.layers.0.self_attn/cache", "F32", {2, 1, 5, 16, 64}, floatBytes({1, 2})},
                                                            {"transformer.layers.0.self_attn/offset", "I64", {1}, int64Bytes(-3)}}),
                                               "v");
    ASSERT_TRUE(shortCache);
    EXPECT_EQ(shortCache->cacheSeqLen, 5);
    EXPECT_EQ(shortCache->layers[0].cache, (std::vector<float>{1, 2}));
    EXPECT_EQ(shortCache->layers[0].offset, -3);
}

}  // namespace
}  // namespace vocalbrook
