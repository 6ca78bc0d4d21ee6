// Voice samples cut from stored recordings: sealed through the store's reader or plain, the
// span clamped to the recording, channels averaged, owner-only files in a folder emptied at start.
#include "Naming/UI/SpeakerSnippetFiles.h"

#include "Audio/AudioMixer.h"
#include "StoreTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace storetest;

namespace {

// A stereo 16-bit WAV whose left channel holds `left` and right channel `right` throughout.
fs::path stereoWav(const fs::path& path, int rate, double seconds, float left, float right)
{
    const auto frames = std::uint32_t(rate * seconds);
    std::vector<std::uint8_t> bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(std::uint8_t(value >> (8 * i)));
        }
    };
    const std::uint32_t dataSize = frames * 4;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    put(36 + dataSize, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(std::uint32_t(rate), 4);
    put(std::uint32_t(rate) * 4, 4);
    put(4, 2);
    put(16, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put(dataSize, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        put(std::uint16_t(std::int16_t(left * 32767)), 2);
        put(std::uint16_t(std::int16_t(right * 32767)), 2);
    }
    writeBytes(path, bytes);
    return path;
}

class SnippetFiles : public testing::Test {
protected:
    // The store seals what it ingests while a vault key exists.
    fs::path sealedStereo(double seconds)
    {
        const auto plain = stereoWav(folder / "stereo.wav", rate, seconds, 0.5F, -0.1F);
        const auto landed = store.ingest({{ArtifactKind::mix, plain, false}}, "weekly");
        EXPECT_EQ(landed.files.size(), 1U);
        const auto path = folder / "store" / landed.files.at(0).relPath;
        EXPECT_TRUE(RecordingStore::looksSealed(path));
        return path;
    }

    TemporaryFolder folder;
    const int rate = 8000;
    RecordingStore store {folder / "store", keyed(VaultRootKey::generate())};
};

}  // namespace

TEST_F(SnippetFiles, TheFolderIsPrivateAndEmptiedAtStart)
{
    const auto snippets = folder / "work" / SpeakerSnippetFiles::folderName;
    fs::create_directories(snippets / "stale");
    writeBytes(snippets / "left-by-a-crash.wav", {1, 2, 3});
    fs::permissions(snippets, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    const auto prepared = SpeakerSnippetFiles::prepareFolder(folder / "work");
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(*prepared, snippets);
    EXPECT_TRUE(namesIn(snippets).empty());
    EXPECT_EQ(modeOf(snippets), 0700U);
}

TEST_F(SnippetFiles, ASealedStereoSpanIsCutAveragedAndClampedToTheRecording)
{
    const auto sealed = sealedStereo(3.0);
    struct Case {
        const char* name;
        double start, end, offset;
        std::optional<std::size_t> frames;  // none: no file
    };
    const Case cases[] = {
        {"inside", 0.5, 1.5, 0, 8000},
        {"shifted by the track's offset", 0.5, 1.5, 1.0, 8000},
        {"past the end", 2.5, 4.0, 0, 4000},
        {"starting before the start", -1.0, 0.25, 0, 2000},
        {"starting past the end", 3.5, 4.0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = SpeakerSnippetFiles::writeSnippet(sealed, {c.start, c.end, "A"}, &store, c.offset,
                                                               folder / "snippets", folder / "scratch");
        ASSERT_TRUE(written) << written.error();
        ASSERT_EQ(written->has_value(), c.frames.has_value());
        if (!c.frames) {
            continue;
        }
        const auto& file = (*written)->file;
        EXPECT_EQ(file.parent_path(), folder / "snippets");
        EXPECT_EQ(modeOf(file), 0600U);
        EXPECT_DOUBLE_EQ((*written)->duration, double(*c.frames) / rate);
        const auto loaded = AudioMixer::loadAudioAsFloat32(file, folder / "scratch");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->sampleRate, rate);
        ASSERT_EQ(loaded->samples.size(), *c.frames);
        EXPECT_NEAR(loaded->samples[loaded->samples.size() / 2], 0.2F, 0.001F);  // (0.5 + -0.1) / 2
        fs::remove(file);
    }
}

TEST_F(SnippetFiles, APlainFileIsReadWithoutTheStoreAndAMissingOneFails)
{
    const auto plain = folder / "plain.wav";
    ASSERT_TRUE(AudioMixer::saveWAV(std::vector<float>(16000, 0.25F), rate, plain));
    const auto written = SpeakerSnippetFiles::writeSnippet(plain, {0.5, 1.0, "A"}, nullptr, 0, folder / "snippets",
                                                           folder / "scratch");
    ASSERT_TRUE(written && *written);
    EXPECT_DOUBLE_EQ((*written)->duration, 0.5);

    // A missing recording fails.
    EXPECT_FALSE(SpeakerSnippetFiles::writeSnippet(folder / "gone.wav", {0, 1, "A"}, &store, 0, folder / "snippets",
                                                   folder / "scratch"));
}
