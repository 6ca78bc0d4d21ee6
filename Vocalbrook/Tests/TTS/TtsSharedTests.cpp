#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/Shared/TTSError.h"
#include "Vocalbrook/TTS/Shared/TtsCacheDirectory.h"
#include "Vocalbrook/TTS/Shared/TtsComputeUnitPreset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

// Plain ASCII is split without a break iterator: CR LF stays one cluster, everything else is one
// byte each, and text with any other character still gets the full rules.
TEST(G2PUnicodeTest, GraphemeClustersOfAsciiAndBeyond)
{
    struct Case {
        std::string text;
        std::vector<std::string> clusters;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"word", {"w", "o", "r", "d"}},
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"\n\r", {"\n", "\r"}},
        {"\r\r\n\r", {"\r", "\r\n", "\r"}},
        {std::string("\x01\x7f \0", 4), {"\x01", "\x7f", " ", std::string(1, '\0')}},
        {"cafe\xcc\x81!", {"c", "a", "f", "e\xcc\x81", "!"}},  // e + combining acute
        {"a\r\n\xc3\xa9", {"a", "\r\n", "\xc3\xa9"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G2PUnicode::graphemes(c.text), c.clusters) << c.text;
    }
}

TEST(TtsComputeUnitPresetTest, ParsesCommandLineSpellings)
{
    struct Case {
        const char* text;
        std::optional<TtsComputeUnitPreset> expected;
    };
    const Case cases[] = {
        {"default", TtsComputeUnitPreset::default_},
        {"ALL-ANE", TtsComputeUnitPreset::allAne},  // lower-cased before matching
        {"ane", TtsComputeUnitPreset::allAne},
        {"Neural-Engine", TtsComputeUnitPreset::allAne},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpuandgpu", TtsComputeUnitPreset::cpuAndGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpu-only", TtsComputeUnitPreset::cpuOnly},
        {"CPU", TtsComputeUnitPreset::cpuOnly},
        {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu},
        {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
        {"m5", TtsComputeUnitPreset::aneTailGpu},
        {" all-ane", std::nullopt},  // no trimming
        {"all_ane", std::nullopt},
        {"allAne", std::nullopt},  // the raw value is not a command-line form
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ttsComputeUnitPresetFromCliValue(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TtsComputeUnitPresetTest, NamesAndUniformUnitsPerPreset)
{
    struct Case {
        TtsComputeUnitPreset preset;
        const char* raw;
        const char* cli;
        std::optional<MLComputeUnits> uniform;
    };
    const Case cases[] = {
        {TtsComputeUnitPreset::default_, "default", "default", std::nullopt},
        {TtsComputeUnitPreset::allAne, "allAne", "all-ane", MLComputeUnits::cpuAndNeuralEngine},
        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", MLComputeUnits::cpuAndGPU},
        {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", MLComputeUnits::cpuOnly},
        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt},
    };
    ASSERT_EQ(std::size(cases), allTtsComputeUnitPresets.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allTtsComputeUnitPresets[i], c.preset);
        EXPECT_EQ(rawValue(c.preset), c.raw);
        EXPECT_EQ(cliValue(c.preset), c.cli);
        EXPECT_EQ(uniformUnits(c.preset), c.uniform) << c.raw;
        EXPECT_EQ(ttsComputeUnitPresetFromRawValue(c.raw), c.preset);
        EXPECT_EQ(ttsComputeUnitPresetFromCliValue(c.cli), c.preset);
    }
}

TEST(TTSErrorTest, DescribesEachCaseWithItsTextUnchanged)
{
    EXPECT_EQ(TTSError::downloadFailed("net down").userMessage(), "Download failed: net down");
    EXPECT_EQ(TTSError::corruptedModel("G2PEncoder").userMessage(), "Model G2PEncoder is corrupted");
    EXPECT_EQ(TTSError::modelNotFound("x").userMessage(), "Model x not found");
    EXPECT_EQ(TTSError::modelNotFound("").userMessage(), "Model  not found");
    EXPECT_EQ(TTSError::processingFailed("bad").userMessage(), "Processing failed: bad");
}

class TtsCacheDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("tts-cache-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        if (const char* old = std::getenv("XDG_CACHE_HOME")) {
            m_oldCacheHome = old;
        }
        ::setenv("XDG_CACHE_HOME", (m_root / "nested" / "cache").c_str(), 1);
    }
    void TearDown() override
    {
        if (m_oldCacheHome) {
            ::setenv("XDG_CACHE_HOME", m_oldCacheHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
        fs::remove_all(m_root);
    }
    fs::path m_root;
    std::optional<std::string> m_oldCacheHome;
};

TEST_F(TtsCacheDirectoryTest, CreatesTheFolderWithItsParentsAndKeepsIt)
{
    const auto folder = TtsCacheDirectory::ensure();
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    EXPECT_EQ(*folder, m_root / "nested" / "cache" / "vocalbrook");
    EXPECT_TRUE(fs::is_directory(*folder));
    std::ofstream(*folder / "kept.txt") << "x";
    const auto again = TtsCacheDirectory::ensure();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *folder);
    EXPECT_TRUE(fs::exists(*folder / "kept.txt"));
}

TEST_F(TtsCacheDirectoryTest, ManyCallersAtOnceAllSucceed)
{
    std::vector<std::expected<fs::path, std::error_code>> results(8);
    {
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            threads.emplace_back([&result] { result = TtsCacheDirectory::ensure(); });
        }
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value()) << result.error().message();
    }
}

TEST_F(TtsCacheDirectoryTest, ReportsTheFileSystemErrorWhenAParentIsAFile)
{
    std::ofstream(m_root / "nested") << "not a folder";
    const auto folder = TtsCacheDirectory::ensure();
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace vocalbrook
