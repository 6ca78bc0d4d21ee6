#include "Capture/WavHeaderRepair.h"

#include "CaptureTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using capturetest::contents;

void put32(std::string& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t get32(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return value;
}

std::string chunk(std::string_view id, std::uint32_t size, std::size_t bodyBytes)
{
    std::string bytes(id);
    put32(bytes, size);
    bytes.append(bodyBytes, '\x11');
    return bytes;
}

// "RIFF" (size 0) "WAVE", then the given chunks.
std::string riff(const std::vector<std::string>& chunks, std::string_view magic = "RIFF", std::string_view form = "WAVE")
{
    std::string bytes(magic);
    put32(bytes, 0);
    bytes += form;
    for (const auto& c : chunks) bytes += c;
    return bytes;
}

TEST(WavHeaderRepair, RepairsOnlyAnUnfinishedDataChunk)
{
    const std::string fmt = chunk("fmt ", 16, 16);
    struct Case {
        const char* name;
        std::string bytes;
        bool repaired;
        std::size_t dataSizeOffset;  // when repaired
    };
    const Case cases[] = {
        {"eleven bytes", std::string(11, 'R'), false, 0},
        {"not RIFF", riff({fmt, chunk("data", 0, 32000)}, "RIFX"), false, 0},
        {"not WAVE", riff({fmt, chunk("data", 0, 32000)}, "RIFF", "AVI "), false, 0},
        {"unfinished", riff({fmt, chunk("data", 0, 32000)}), true, 40},
        {"already finished", riff({fmt, chunk("data", 31000, 32000)}), false, 0},
        {"odd chunk before the data", riff({chunk("LIST", 17, 18), fmt, chunk("data", 0, 100)}), true, 12 + 8 + 18 + 24 + 4},
        {"data header ending the file", riff({fmt, chunk("data", 0, 0)}), false, 0},
        {"a chunk running past the end", riff({chunk("LIST", 5000, 10)}), false, 0},
        {"no data chunk", riff({fmt}), false, 0},
        {"truncated chunk header", riff({fmt}) + "da", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        capturetest::writeText(folder / "a.wav", c.bytes);
        const auto result = WavHeaderRepair::repairIfNeeded(folder / "a.wav");
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.repaired);
        const std::string after = contents(folder / "a.wav");
        if (!c.repaired) {
            EXPECT_EQ(after, c.bytes);
            continue;
        }
        EXPECT_EQ(get32(after, c.dataSizeOffset), after.size() - c.dataSizeOffset - 4);
        EXPECT_EQ(get32(after, 4), after.size() - 8);
        // Nothing but the two size fields changed.
        std::string expected = c.bytes;
        std::memcpy(expected.data() + 4, after.data() + 4, 4);
        std::memcpy(expected.data() + c.dataSizeOffset, after.data() + c.dataSizeOffset, 4);
        EXPECT_EQ(after, expected);
    }
}

TEST(WavHeaderRepair, AFileThatCannotBeOpenedFails)
{
    TemporaryFolder folder;
    const auto missing = WavHeaderRepair::repairIfNeeded(folder / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().operation, "open");
    EXPECT_FALSE(WavHeaderRepair::repairIfNeeded(folder.path()));  // a folder
}

TEST(WavHeaderRepair, AnUnfinishedRecordingReadsInFullAfterRepair)
{
    TemporaryFolder folder;
    const auto samples = capturetest::tone(440, 16000, 16000);
    capturetest::writeUnfinishedWav(folder / "x_mic.wav", samples);
    EXPECT_TRUE(capturetest::readMono(folder / "x_mic.wav").empty());
    ASSERT_EQ(WavHeaderRepair::repairIfNeeded(folder / "x_mic.wav"), true);
    EXPECT_EQ(capturetest::readMono(folder / "x_mic.wav").size(), samples.size());
}

TEST(WavHeaderRepair, RepairUnfinalizedCountsOldEnoughWavFilesOfOneFolder)
{
    TemporaryFolder folder;
    const std::string unfinished = riff({chunk("fmt ", 16, 16), chunk("data", 0, 3200)});
    struct File {
        std::string name;
        std::chrono::seconds age;
    };
    const File files[] = {
        {"old.WAV", 3600s}, {".recovered-1_mix.wav", 3600s}, {"fresh.wav", 5s}, {"old.raw", 3600s}, {"sub/deep.wav", 3600s},
    };
    std::filesystem::create_directory(folder / "sub");
    for (const auto& f : files) {
        capturetest::writeText(folder / f.name, unfinished);
        capturetest::setAge(folder / f.name, f.age);
    }
    std::filesystem::create_directory(folder / "dir.wav");  // opened for update: fails, ignored

    EXPECT_EQ(WavHeaderRepair::repairUnfinalized(folder.path(), 30s), 2);
    EXPECT_NE(contents(folder / "old.WAV"), unfinished);
    EXPECT_NE(contents(folder / ".recovered-1_mix.wav"), unfinished);
    for (const char* untouched : {"fresh.wav", "old.raw", "sub/deep.wav"}) EXPECT_EQ(contents(folder / untouched), unfinished) << untouched;
    EXPECT_EQ(WavHeaderRepair::repairUnfinalized(folder / "missing", 30s), 0);
}

}  // namespace
