#include "Meetings/Playback/MeetingAudioSource.h"

#include "Audio/Store/AudioFileUse.h"
#include "Audio/Store/RecordingReader.h"
#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <fstream>

using namespace storetest;

namespace {

using Kind = MeetingAudioSourceError::Kind;

// Every frame of a plain WAV as libsndfile reads it from disk, one plane per channel.
std::vector<std::vector<float>> referenceFrames(const fs::path& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_TRUE(file);
    std::vector<float> interleaved(std::size_t(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> planes(std::size_t(info.channels));
    for (sf_count_t f = 0; f < info.frames; ++f) {
        for (int c = 0; c < info.channels; ++c) {
            planes[std::size_t(c)].push_back(interleaved[std::size_t(f * info.channels + c)]);
        }
    }
    return planes;
}

std::vector<std::vector<float>> readAll(MeetingAudioSource& source, std::uint32_t block)
{
    std::vector<std::vector<float>> planes(std::size_t(source.channelCount()));
    for (;;) {
        auto buffer = source.read(block);
        EXPECT_TRUE(buffer) << (buffer ? "" : buffer.error().userMessage());
        if (!buffer || !*buffer) {
            return planes;
        }
        for (std::size_t c = 0; c < planes.size(); ++c) {
            const auto& plane = (*buffer)->channels[c];
            planes[c].insert(planes[c].end(), plane.begin(), plane.end());
        }
    }
}

// The same through one buffer that every read reuses, the block size cycling so the buffer
// grows and shrinks; stale frames of a longer read must never show.
std::vector<std::vector<float>> readAllReusing(MeetingAudioSource& source, std::vector<std::uint32_t> blocks)
{
    std::vector<std::vector<float>> planes(std::size_t(source.channelCount()));
    PlanarAudioBuffer buffer;
    for (std::size_t i = 0;; ++i) {
        const auto got = source.readInto(blocks[i % blocks.size()], buffer);
        EXPECT_TRUE(got) << (got ? "" : got.error().userMessage());
        if (!got || *got == 0) {
            EXPECT_EQ(buffer.frameLength(), 0);
            return planes;
        }
        EXPECT_EQ(buffer.frameLength(), *got);
        EXPECT_EQ(buffer.channels.size(), planes.size());
        for (std::size_t c = 0; c < planes.size(); ++c) {
            planes[c].insert(planes[c].end(), buffer.channels[c].begin(), buffer.channels[c].end());
        }
    }
}

struct AudioSourceFixture : ::testing::Test {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();

    fs::path sealed(const fs::path& plain)
    {
        fs::path out = plain;
        out += ".sealed";
        EXPECT_TRUE(SealedRecordingWriter::seal(plain, out, key));
        return out;
    }
    std::expected<std::unique_ptr<MeetingAudioSource>, MeetingAudioSourceError> open(const fs::path& path)
    {
        auto reader = RecordingReader::open(path, key);
        EXPECT_TRUE(reader);
        return MeetingAudioSource::open(std::move(*reader));
    }
};

TEST_F(AudioSourceFixture, SealedAndPlainRecordingsReadFrameExact)
{
    const fs::path wav = folder / "tone.wav";
    ASSERT_EQ(shell("sox -q -n -r 48000 -c 2 -b 16 " + quoted(wav) + " synth 2.5 sine 440 sine 660"), 0);
    const auto reference = referenceFrames(wav);
    ASSERT_EQ(reference.size(), 2u);
    ASSERT_EQ(reference[0].size(), 120'000u);

    for (const fs::path& path : {wav, sealed(wav)}) {
        SCOPED_TRACE(path.filename().string());
        auto source = open(path);
        ASSERT_TRUE(source) << source.error();
        EXPECT_EQ((*source)->sampleRate(), 48000);
        EXPECT_EQ((*source)->channelCount(), 2);
        EXPECT_EQ((*source)->frameCount(), 120'000);
        EXPECT_EQ(readAll(**source, 24'000 - 7), reference);  // blocks that straddle the sealed chunks
        ASSERT_TRUE((*source)->seek(0));
        EXPECT_EQ(readAllReusing(**source, {70'000, 3, 24'000 - 7}), reference);
    }

    const fs::path mp3 = folder / "tone.mp3";
    ASSERT_EQ(shell("ffmpeg -loglevel error -y -i " + quoted(wav) + " -c:a libmp3lame -b:a 128k " + quoted(mp3)), 0);
    const fs::path sealedMP3Path = sealed(mp3);
    auto plainMP3 = open(mp3);
    auto sealedMP3 = open(sealedMP3Path);
    ASSERT_TRUE(plainMP3) << plainMP3.error();
    ASSERT_TRUE(sealedMP3) << sealedMP3.error();
    const auto decoded = readAll(**plainMP3, 4096);
    EXPECT_EQ(readAll(**sealedMP3, 1000), decoded);
    auto reusedMP3 = open(sealedMP3Path);
    ASSERT_TRUE(reusedMP3) << reusedMP3.error();
    EXPECT_EQ(readAllReusing(**reusedMP3, {5000, 1, 1152}), decoded);
    ASSERT_EQ(decoded.size(), 2u);
    // The encoder pads its first and last frames; the length stays within them.
    EXPECT_NEAR(double(decoded[0].size()), 120'000.0, 2 * 1152 + 1105);
}

TEST_F(AudioSourceFixture, SeeksClampToTheRecording)
{
    const fs::path wav = folder / "tone.wav";
    ASSERT_EQ(shell("sox -q -n -r 16000 -c 1 -b 16 " + quoted(wav) + " synth 1 sine 300"), 0);
    const auto reference = referenceFrames(wav)[0];
    for (const fs::path& path : {wav, sealed(wav)}) {
        auto source = open(path);
        ASSERT_TRUE(source);
        auto& s = **source;
        ASSERT_TRUE(s.seek(12'345));
        auto buffer = s.read(10).value();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->channels[0], std::vector<float>(reference.begin() + 12'345, reference.begin() + 12'355));
        ASSERT_TRUE(s.seek(-50));
        EXPECT_EQ(s.read(3).value()->channels[0], std::vector<float>(reference.begin(), reference.begin() + 3));
        ASSERT_TRUE(s.seek(s.frameCount() + 1000));
        EXPECT_EQ(s.read(10).value(), std::nullopt);
        ASSERT_TRUE(s.seek(s.frameCount() - 4));
        EXPECT_EQ(s.read(10).value()->frameLength(), 4);  // the last buffer is short

        s.close();
        s.close();
        EXPECT_EQ(s.read(10).value(), std::nullopt);
        EXPECT_TRUE(s.seek(5));
        EXPECT_FALSE(AudioFileUse::isInUse(path));
    }

    // An MP3 lands where the demuxer's time stamps say, which after a jump can sit up to the
    // codec's start padding minus one frame (47 samples here) off the decoded count.
    const fs::path mp3 = folder / "tone.mp3";
    ASSERT_EQ(shell("ffmpeg -loglevel error -y -i " + quoted(wav) + " -c:a libmp3lame " + quoted(mp3)), 0);
    auto source = open(sealed(mp3));
    ASSERT_TRUE(source);
    const auto whole = readAll(**source, 512)[0];
    ASSERT_TRUE((*source)->seek(9000));
    const auto window = (*source)->read(64).value()->channels[0];
    ASSERT_EQ(window.size(), 64u);
    std::ptrdiff_t bestOffset = 0;
    double bestError = 1e9;
    for (std::ptrdiff_t offset = 9000 - 1152; offset <= 9000 + 1152; ++offset) {
        double error = 0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            const double d = window[i] - whole[std::size_t(offset) + i];
            error += d * d;
        }
        if (error < bestError) {
            bestError = error;
            bestOffset = offset;
        }
    }
    EXPECT_LT(bestError, 1e-3);
    EXPECT_NEAR(double(bestOffset), 9000.0, 64.0);
}

TEST_F(AudioSourceFixture, FailuresCloseTheReader)
{
    const fs::path empty = folder / "empty.wav";
    ASSERT_EQ(shell("sox -q -n -r 16000 -c 1 -b 16 " + quoted(empty) + " trim 0 0"), 0);
    for (const fs::path& path : {empty, sealed(empty)}) {
        auto source = open(path);
        ASSERT_FALSE(source);
        EXPECT_EQ(source.error().kind, Kind::emptyFile);
        EXPECT_FALSE(AudioFileUse::isInUse(path));
    }

    const fs::path noise = folder / "noise.bin";
    writeBytes(noise, randomBytes(5000));
    auto garbage = open(sealed(noise));
    ASSERT_FALSE(garbage);
    EXPECT_NE(garbage.error().kind, Kind::reader);
    EXPECT_FALSE(AudioFileUse::isInUse(folder / "noise.bin.sealed"));

    // A playlist would make the demuxer open other files by name.
    const fs::path playlist = folder / "list.m3u8";
    writeBytes(playlist, {});
    {
        std::ofstream out(playlist);
        out << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" << (folder / "tone.wav").string() << "\n";
    }
    auto refused = open(playlist);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::openFailed);
}

TEST_F(AudioSourceFixture, TamperedChunksReportTheReaderError)
{
    const fs::path wav = folder / "tone.wav";
    ASSERT_EQ(shell("sox -q -n -r 48000 -c 2 -b 16 " + quoted(wav) + " synth 2 sine 440"), 0);
    const fs::path sealedFile = sealed(wav);
    const auto original = readBytes(sealedFile);

    // First chunk: the open fails. A later chunk: the read that reaches it fails.
    for (const std::size_t offset : {std::size_t(100), original.size() - 5000}) {
        SCOPED_TRACE(offset);
        auto bytes = original;
        bytes[offset] ^= 0x40;
        writeBytes(sealedFile, bytes);
        auto source = open(sealedFile);
        if (source) {
            std::optional<MeetingAudioSourceError> failure;
            for (;;) {
                auto buffer = (*source)->read(4096);
                if (!buffer) {
                    failure = buffer.error();
                    break;
                }
                if (!*buffer) {
                    break;
                }
            }
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, Kind::reader) << *failure;
            EXPECT_TRUE(failure->readerError);
        } else {
            EXPECT_EQ(source.error().kind, Kind::reader) << source.error();
            EXPECT_FALSE(AudioFileUse::isInUse(sealedFile));
        }
    }
}

}  // namespace
