#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedVoicePack.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

// Every value tells its place: row r, column c holds r + c / 1000.
float valueAt(std::size_t row, std::size_t column)
{
    return static_cast<float>(row) + static_cast<float>(column) / 1000.0F;
}

nlohmann::json jsonPack()
{
    nlohmann::json pack = nlohmann::json::object();
    for (std::size_t row = 0; row < DozuraZedVoicePack::rows; ++row) {
        nlohmann::json values = nlohmann::json::array();
        for (std::size_t column = 0; column < DozuraZedVoicePack::columns; ++column) values.push_back(valueAt(row, column));
        pack[std::to_string(row + 1)] = values;
    }
    return pack;
}

std::string invalidMessage(const DozuraZedAssetError& error)
{
    if (!std::holds_alternative<DozuraZedError>(error)) return "not the engine's error: " + userMessage(error);
    return std::get<DozuraZedError>(error).userMessage();
}

TEST(DozuraZedVoicePackTest, BinaryFilesOfTheWrongSize)
{
    testing::TemporaryFolder folder;
    struct Case {
        std::size_t bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {522244, "DozuraZed voice pack is invalid: expected 130560 fp32 elements, got 130561"},
        {522242, "DozuraZed voice pack is invalid: file size 522242 is not a multiple of sizeof(Float)=4"},
        {0, "DozuraZed voice pack is invalid: expected 130560 fp32 elements, got 0"},
    };
    for (const auto& c : cases) {
        const fs::path file = folder / ("pack" + std::to_string(c.bytes) + ".bin");
        std::ofstream(file, std::ios::binary) << std::string(c.bytes, '\0');
        const auto pack = DozuraZedVoicePack::load(file);
        ASSERT_FALSE(pack.has_value()) << c.bytes;
        EXPECT_EQ(invalidMessage(pack.error()), c.message);
    }
    const auto missing = DozuraZedVoicePack::load(folder / "af_none.bin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(invalidMessage(missing.error()),
              "DozuraZed voice pack not found at " + (folder / "af_none.bin").string() + ".");
}

TEST(DozuraZedVoicePackTest, JsonConvertsToABinaryFileThatReadsBack)
{
    testing::TemporaryFolder folder;
    auto document = jsonPack();
    document["511"] = nlohmann::json::array({1, 2});  // beyond the rows: ignored
    document["voice"] = "af_test";
    const auto fromJson = DozuraZedVoicePack::loadJSON(document.dump());
    ASSERT_TRUE(fromJson.has_value()) << userMessage(fromJson.error());

    const auto bytes = fromJson->binaryData();
    ASSERT_EQ(bytes.size(), 522240U);
    // Raw little-endian float32: row 1, column 2 (1.002) sits at element 258.
    const float expected = valueAt(1, 2);
    unsigned char little[4];
    std::uint32_t bits = 0;
    std::memcpy(&bits, &expected, 4);
    for (int i = 0; i < 4; ++i) little[i] = static_cast<unsigned char>(bits >> (8 * i));
    EXPECT_EQ(std::memcmp(bytes.data() + 258 * 4, little, 4), 0);

    const fs::path file = folder / "af_test.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const auto fromBinary = DozuraZedVoicePack::load(file);
    ASSERT_TRUE(fromBinary.has_value()) << userMessage(fromBinary.error());
    EXPECT_EQ(fromBinary->storage(), fromJson->storage());
}

TEST(DozuraZedVoicePackTest, JsonRowsThatDoNotFit)
{
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> damage;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"last row one short", [](nlohmann::json& d) { d["510"].erase(d["510"].size() - 1); },
         "DozuraZed voice pack is invalid: JSON voice pack row 510 missing or not 256 numbers"},
        {"first row missing", [](nlohmann::json& d) { d.erase("1"); },
         "DozuraZed voice pack is invalid: JSON voice pack row 1 missing or not 256 numbers"},
        {"a text among the numbers", [](nlohmann::json& d) { d["7"][3] = "0.5"; },
         "DozuraZed voice pack is invalid: JSON voice pack row 7 missing or not 256 numbers"},
        {"row as an object", [](nlohmann::json& d) { d["2"] = nlohmann::json::object(); },
         "DozuraZed voice pack is invalid: JSON voice pack row 2 missing or not 256 numbers"},
        {"not an object", [](nlohmann::json& d) { d = nlohmann::json::array(); },
         "DozuraZed voice pack is invalid: JSON voice pack is not an object"},
    };
    for (const auto& c : cases) {
        auto document = jsonPack();
        c.damage(document);
        const auto pack = DozuraZedVoicePack::loadJSON(document.dump());
        ASSERT_FALSE(pack.has_value()) << c.name;
        EXPECT_EQ(invalidMessage(pack.error()), c.message) << c.name;
    }
    const auto notJson = DozuraZedVoicePack::loadJSON("{\"1\": [");
    ASSERT_FALSE(notJson.has_value());
    EXPECT_TRUE(std::holds_alternative<DozuraZedJsonError>(notJson.error()));
}

TEST(DozuraZedVoicePackTest, SliceTakesTheRowForTheLengthAndSplitsItsHalves)
{
    const auto pack = DozuraZedVoicePack::loadJSON(jsonPack().dump());
    ASSERT_TRUE(pack.has_value());
    struct Case {
        std::int64_t phonemes;
        std::size_t row;
    };
    for (const auto& c : std::vector<Case>{{-4, 0}, {0, 0}, {1, 0}, {2, 1}, {510, 509}, {511, 509}, {600, 509}}) {
        const auto style = pack->slice(c.phonemes);
        ASSERT_EQ(style.styleTimbre.size(), 128U);
        ASSERT_EQ(style.styleS.size(), 128U);
        EXPECT_EQ(style.styleTimbre.front(), valueAt(c.row, 0)) << c.phonemes;
        EXPECT_EQ(style.styleTimbre.back(), valueAt(c.row, 127)) << c.phonemes;
        EXPECT_EQ(style.styleS.front(), valueAt(c.row, 128)) << c.phonemes;
        EXPECT_EQ(style.styleS.back(), valueAt(c.row, 255)) << c.phonemes;
    }
}

}  // namespace
}  // namespace vocalbrook
