#include <Vocalbrook/Shared/AudioConverter.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <sstream>
#include <thread>
#include <atomic>
#include <algorithm>

#include <sys/stat.h>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using testing::makeWithFFmpeg;
using testing::TemporaryFolder;

std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

mode_t modeOf(const fs::path& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The copy rule, over samples 0, 1, … 9; destinations start as -1 so untouched places show.
void expectCopyRule(const AudioSampleSource& source)
{
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t count;
        std::vector<float> expected;  // the first places of the destination afterwards
    };
    const std::vector<Case> cases = {
        {"near the end", 8, 5, {8, 9, -1, -1, -1}},
        {"at the end", 10, 4, {-1, -1, -1, -1}},
        {"negative offset starts at 0", -3, 4, {0, 1, 2, 3, -1}},
        {"nothing asked", 3, 0, {-1, -1}},
        {"negative count", 3, -2, {-1, -1}},
        {"all", 0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    ASSERT_EQ(source.sampleCount(), 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> destination(c.expected.size(), -1.0f);
        ASSERT_TRUE(source.copySamples(destination.data(), c.offset, c.count));
        EXPECT_EQ(destination, c.expected);
    }
}

std::vector<float> counting(std::size_t count)
{
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 0.0f);
    return samples;
}

TEST(ArrayAudioSampleSource, CopyRule)
{
    expectCopyRule(ArrayAudioSampleSource(counting(10)));
    const ArrayAudioSampleSource empty({});
    float untouched = -1.0f;
    ASSERT_TRUE(empty.copySamples(&untouched, 0, 1));
    EXPECT_EQ(untouched, -1.0f);
}

class DiskBackedSourceTest : public ::testing::Test {
protected:
    TemporaryFolder m_folder;
    fs::path m_work = m_folder / "work";
    AudioSourceFactory m_factory{m_work};

    // `bytes` written to `name` in the folder: the file's path.
    fs::path written(const char* name, const std::string& bytes)
    {
        const fs::path file = m_folder / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }
};

TEST_F(DiskBackedSourceTest, SixteenKilohertzFloatKeepsItsSamplesAndTheCopyRule)
{
    testing::writeFloats(m_folder / "ten.f32", counting(10));
    makeWithFFmpeg(
        {"-f", "f32le", "-ar", "16000", "-ac", "1", "-i", (m_folder / "ten.f32").string(), "-c:a", "pcm_f32le"},
        m_folder / "ten.wav");
    auto made = m_factory.makeDiskBackedSource(m_folder / "ten.wav", 16000);
    ASSERT_TRUE(made) << made.error().userMessage();
    expectCopyRule(made->source);
    made->source.cleanup();
}

TEST_F(DiskBackedSourceTest, ConvertsStereoFortyFourKilohertzIntoAPrivateTemporaryFile)
{
    makeWithFFmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:a", "pcm_s16le"},
        m_folder / "tone.wav");
    testing::ScopedLogCapture capture;
    auto made = m_factory.makeDiskBackedSource(m_folder / "tone.wav", 16000);
    ASSERT_TRUE(made) << made.error().userMessage();
    const DiskBackedAudioSampleSource& source = made->source;
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 16000.0, 4.0);
    EXPECT_GE(made->loadDuration, 0.0);

    const fs::path file = source.fileURL();
    EXPECT_EQ(file.parent_path(), m_work);
    const std::string name = file.filename().string();
    EXPECT_TRUE(name.starts_with("vocalbrook-streaming-") && name.ends_with(".raw")) << name;
    EXPECT_EQ(name.size(), std::string("vocalbrook-streaming-").size() + 36 + 4);
    EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(source.sampleCount()) * 4);
    EXPECT_EQ(source.mappedData().size(), fs::file_size(file));
    // Decoded meeting audio: readable by the owner only, in a folder only the owner can enter.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(m_work), 0700u);

    const auto lines = capture.sink().messages("AudioSourceFactory");
    EXPECT_TRUE(capture.sink().contains("AudioSourceFactory", "Streaming conversion 44100.0Hz×2ch → 16000.0Hz×1ch"));
    EXPECT_TRUE(capture.sink().contains(
        "AudioSourceFactory", "Streaming audio temp file size=" + std::to_string(fs::file_size(file)) + " bytes"));
    for (const auto& line : lines) EXPECT_EQ(line.find("mismatch"), std::string::npos) << line;

    // The copy reads what the file holds: ffmpeg's tone of 1/8, spread over two channels at −3 dB each.
    std::vector<float> middle(1000, 0.0f);
    ASSERT_TRUE(source.copySamples(middle.data(), 8000, 1000));
    float peak = 0.0f;
    for (const float sample : middle) peak = std::max(peak, std::fabs(sample));
    EXPECT_NEAR(peak, 0.125f / std::numbers::sqrt2_v<float>, 0.005f);

    // A copy shares the file; cleanup removes it once, and again reports nothing.
    const DiskBackedAudioSampleSource copy = source;
    copy.cleanup();
    EXPECT_FALSE(fs::exists(file));
    source.cleanup();
    EXPECT_EQ(source.copySamples(middle.data(), 0, 10).has_value(), true);  // the mapping outlives the file
}

TEST_F(DiskBackedSourceTest, AFileWithoutFramesGivesAnEmptySource)
{
    const std::vector<std::uint8_t> header = AudioWAV::data({}, 22050, false);
    std::ofstream(m_folder / "empty.wav", std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 44);
    auto made = m_factory.makeDiskBackedSource(m_folder / "empty.wav", 16000);
    ASSERT_TRUE(made) << made.error().userMessage();
    EXPECT_EQ(made->source.sampleCount(), 0);
    float untouched = -1.0f;
    ASSERT_TRUE(made->source.copySamples(&untouched, 0, 1));
    EXPECT_EQ(untouched, -1.0f);
    made->source.cleanup();
    EXPECT_TRUE(filesIn(m_work).empty());
}

TEST_F(DiskBackedSourceTest, FailuresLeaveNoDecodedAudioBehind)
{
    makeWithFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=0.5", "-c:a", "pcm_s16le"},
                   m_folder / "tone.wav");
    testing::ScopedLogCapture capture;

    const auto unreadable = m_factory.makeDiskBackedSource(m_folder / "missing.wav", 16000);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().userMessage().starts_with(
        "Processing failed: Streaming audio source creation failed: The audio file couldn't be opened"))
        << unreadable.error().userMessage();
    EXPECT_EQ(capture.sink().messages("AudioSourceFactory").back(), unreadable.error().message);

    // A rate no converter can reach fails after the temporary file was made; it must go again.
    for (const int rate : {0, -8000}) {
        SCOPED_TRACE(rate);
        const auto refused = m_factory.makeDiskBackedSource(m_folder / "tone.wav", rate);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().userMessage(),
                  "Processing failed: Unsupported audio format 1 ch, 16000 Hz, Float32, deinterleaved; failed to "
                  "create converter");
        EXPECT_TRUE(filesIn(m_work).empty());
    }
}

TEST_F(DiskBackedSourceTest, WithoutAPrivateFolderNothingIsWritten)
{
    const AudioSourceFactory homeless{std::nullopt};
    makeWithFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=0.2"}, m_folder / "tone.wav");
    const auto refused = homeless.makeDiskBackedSource(m_folder / "tone.wav", 16000);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("no private work folder"), std::string::npos);
}

// Waits until the conversion ended; fails the test when it failed.
SampleAvailability whenComplete(const ConvertingAudioSampleSource& source)
{
    const auto done = source.waitForSamples(std::numeric_limits<std::int64_t>::max(), {});
    EXPECT_TRUE(done) << done.error().userMessage();
    return done.value_or(SampleAvailability{});
}

std::vector<float> allSamples(const AudioSampleSource& source)
{
    std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()), 0.0f);
    EXPECT_TRUE(source.copySamples(samples.data(), 0, source.sampleCount()));
    return samples;
}

TEST_F(DiskBackedSourceTest, AConvertingSourceHoldsWhatTheFinishedFileHolds)
{
    testing::writeFloats(m_folder / "ten.f32", counting(10));
    makeWithFFmpeg(
        {"-f", "f32le", "-ar", "16000", "-ac", "1", "-i", (m_folder / "ten.f32").string(), "-c:a", "pcm_f32le"},
        m_folder / "ten.wav");
    makeWithFFmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-ac", "2", "-c:a", "pcm_s16le"},
        m_folder / "tone.wav");
    for (const char* name : {"ten.wav", "tone.wav"}) {
        SCOPED_TRACE(name);
        auto finished = m_factory.makeDiskBackedSource(m_folder / name, 16000);
        ASSERT_TRUE(finished) << finished.error().userMessage();
        auto converting = m_factory.startConvertingSource(m_folder / name, 16000);
        ASSERT_TRUE(converting) << converting.error().userMessage();
        const fs::path file = (*converting)->fileURL();
        EXPECT_EQ(file.parent_path(), m_work);
        EXPECT_EQ(modeOf(file), 0600u);

        EXPECT_EQ(whenComplete(**converting), (SampleAvailability{finished->source.sampleCount(), true}));
        EXPECT_EQ((*converting)->sampleCount(), finished->source.sampleCount());
        EXPECT_TRUE((*converting)->conversionSeconds());
        EXPECT_EQ(allSamples(**converting), allSamples(finished->source));
        if (finished->source.sampleCount() == 10) expectCopyRule(**converting);
        finished->source.cleanup();
        converting->reset();
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_TRUE(filesIn(m_work).empty());
}

TEST_F(DiskBackedSourceTest, AConvertingSourceFailsAsTheFinishedFileDoes)
{
    makeWithFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=0.5", "-c:a", "pcm_s16le"},
                   m_folder / "tone.wav");
    // An MP3 stream whose second half has two channels: the decoder changes format mid-file.
    for (const char* channels : {"1", "2"}) {
        makeWithFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=40", "-ac", channels},
                       m_folder / (std::string("half") + channels + ".mp3"));
    }
    {
        std::ofstream joined(m_folder / "switching.mp3", std::ios::binary);
        for (const char* half : {"half1.mp3", "half2.mp3"}) {
            joined << std::ifstream(m_folder / half, std::ios::binary).rdbuf();
        }
    }
    struct Case {
        const char* name;
        fs::path file;
        int rate;
    };
    const Case cases[] = {
        {"no such file", m_folder / "missing.wav", 16000},
        {"no converter to the rate", m_folder / "tone.wav", 0},
        {"channels change mid-file", m_folder / "switching.mp3", 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto finished = m_factory.makeDiskBackedSource(c.file, c.rate);
        ASSERT_FALSE(finished);
        auto converting = m_factory.startConvertingSource(c.file, c.rate);
        std::optional<AudioSourceError> error;
        if (!converting) {
            error = converting.error();
        } else if (auto done = (*converting)->waitForSamples(std::numeric_limits<std::int64_t>::max(), {}); !done) {
            error = done.error();
        }
        EXPECT_EQ(error, finished.error());
        converting = std::unexpected(AudioSourceError{});
        EXPECT_TRUE(filesIn(m_work).empty());
    }
}

namespace {

std::string le16(std::uint16_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string le32(std::uint32_t value)
{
    return le16(static_cast<std::uint16_t>(value & 0xFFFF)) + le16(static_cast<std::uint16_t>(value >> 16));
}

// A chunk with its header, padded to an even length; `declared` overrides the size it gives.
std::string chunk(std::string_view tag, const std::string& body, std::optional<std::uint32_t> declared = std::nullopt)
{
    std::string bytes = std::string(tag) + le32(declared.value_or(static_cast<std::uint32_t>(body.size()))) + body;
    if (body.size() % 2 == 1) bytes += '\0';
    return bytes;
}

std::string riff(std::string_view form, const std::vector<std::string>& chunks)
{
    std::string body(form);
    for (const std::string& c : chunks) body += c;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string wave(const std::vector<std::string>& chunks)
{
    return riff("WAVE", chunks);
}

std::string fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    return chunk("fmt ", le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits));
}

std::string extensibleFmt(std::uint16_t subformat, std::uint32_t rate, std::uint16_t bits)
{
    const auto align = static_cast<std::uint16_t>(bits / 8);
    static const std::string guidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return chunk("fmt ", le16(0xFFFE) + le16(1) + le32(rate) + le32(rate * align) + le16(align) + le16(bits) + le16(22)
                             + le16(bits) + le32(4) + le16(subformat) + guidTail);
}

// Both encodings over their whole range, across several read pieces.
std::string int16Samples(int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += le16(static_cast<std::uint16_t>(i * 2731 - 32768));
    return bytes;
}

std::string floatSamples(int count)
{
    std::vector<float> samples;
    for (int i = 0; i < count; ++i) samples.push_back(std::sin(static_cast<float>(i) * 0.01f) * 1.5f);
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)};
}

}  // namespace

TEST_F(DiskBackedSourceTest, AMonoPcmWavAtTheTargetRateIsReadInPlaceAsTheConversionReadsIt)
{
    const std::string ints = int16Samples(10001);
    const std::string floats = floatSamples(9000);
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t sampleCount;
    };
    const Case cases[] = {
        {"float", wave({fmt(3, 1, 16000, 32), chunk("data", floats)}), 9000},
        {"16-bit", wave({fmt(1, 1, 16000, 16), chunk("data", ints)}), 10001},
        {"odd chunks before the samples (data at an odd multiple of 2)",
         wave({chunk("abcd", "abc"), fmt(1, 1, 16000, 16), chunk("junk", "12345"), chunk("data", ints)}), 10001},
        {"a chunk after the samples", wave({fmt(3, 1, 16000, 32), chunk("data", floats), chunk("LIST", "info")}), 9000},
        {"extensible float", wave({extensibleFmt(3, 16000, 32), chunk("data", floats)}), 9000},
        {"extensible 16-bit", wave({extensibleFmt(1, 16000, 16), chunk("data", ints)}), 10001},
        // A recording cut off: the samples before the cut.
        {"cut-off data chunk", wave({fmt(1, 1, 16000, 16), chunk("data", ints)}).substr(0, 44 + 2 * 5000), 5000},
        {"data chunk announcing more than the file holds",
         wave({fmt(3, 1, 16000, 32), chunk("data", floats, 0x7FFFFFF0)}), 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = written("in-place.wav", c.bytes);
        const auto inPlace = m_factory.openInPlace(file, 16000);
        ASSERT_TRUE(inPlace);
        EXPECT_EQ(inPlace->sampleCount(), c.sampleCount);
        auto converted = m_factory.makeDiskBackedSource(file, 16000);
        ASSERT_TRUE(converted) << converted.error().userMessage();
        EXPECT_EQ(allSamples(*inPlace), allSamples(converted->source));
        // A read from an odd place and past the end, which a chunk's read is.
        std::vector<float> tail(300, -1.0f);
        std::vector<float> expectedTail(300, -1.0f);
        ASSERT_TRUE(inPlace->copySamples(tail.data(), c.sampleCount - 257, 300));
        ASSERT_TRUE(converted->source.copySamples(expectedTail.data(), c.sampleCount - 257, 300));
        EXPECT_EQ(tail, expectedTail);
        converted->source.cleanup();
        EXPECT_FALSE(m_factory.openInPlace(file, 8000));  // another rate is converted
    }
    EXPECT_TRUE(filesIn(m_work).empty());

    std::vector<float> ten = counting(10);
    std::ofstream(m_folder / "ten.wav", std::ios::binary | std::ios::trunc)
        << wave({fmt(3, 1, 16000, 32), chunk("data", {reinterpret_cast<const char*>(ten.data()), 40})});
    const auto small = m_factory.openInPlace(m_folder / "ten.wav", 16000);
    ASSERT_TRUE(small);
    expectCopyRule(*small);
}

TEST_F(DiskBackedSourceTest, AnythingElseIsLeftToTheConversion)
{
    const std::string ints = int16Samples(100);
    const std::string floats = floatSamples(100);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"two channels", wave({fmt(1, 2, 16000, 16), chunk("data", ints)})},
        {"another rate", wave({fmt(1, 1, 44100, 16), chunk("data", ints)})},
        {"24-bit", wave({fmt(1, 1, 16000, 24), chunk("data", ints.substr(0, 198))})},
        {"32-bit integers", wave({fmt(1, 1, 16000, 32), chunk("data", floats)})},
        {"64-bit floats", wave({fmt(3, 1, 16000, 64), chunk("data", floats)})},
        {"a-law", wave({fmt(6, 1, 16000, 8), chunk("data", ints)})},
        {"a streaming writer's empty size", wave({fmt(3, 1, 16000, 32), chunk("data", floats, 0)})},
        {"a second data chunk", wave({fmt(3, 1, 16000, 32), chunk("data", floats), chunk("data", floats)})},
        {"samples before the format", wave({chunk("data", floats), fmt(3, 1, 16000, 32)})},
        {"no samples", wave({fmt(3, 1, 16000, 32)})},
        {"a format chunk cut short", wave({chunk("fmt ", le16(3) + le16(1) + le32(16000)), chunk("data", floats)})},
        {"RF64", "RF64" + wave({fmt(3, 1, 16000, 32), chunk("data", floats)}).substr(4)},
        {"another RIFF form", riff("AVI ", {fmt(3, 1, 16000, 32), chunk("data", floats)})},
        {"a chunk running past the end", wave({chunk("LIST", "abcd", 1000), fmt(3, 1, 16000, 32), chunk("data", floats)})},
        {"a few bytes", "RIFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = written("other.wav", c.bytes);
        EXPECT_FALSE(m_factory.openInPlace(file, 16000));
    }
    EXPECT_FALSE(m_factory.openInPlace(m_folder / "missing.wav", 16000));
    EXPECT_FALSE(m_factory.openInPlace(m_folder.path(), 16000));
}

// Files the conversion's decoder refuses or reads to a packet boundary: read in place, every whole
// sample as written.
TEST_F(DiskBackedSourceTest, WhatTheDecoderRefusesIsStillReadInPlaceSampleForSample)
{
    const std::string ints = int16Samples(100);
    const std::string floats = floatSamples(100);
    std::vector<float> intValues;
    for (std::size_t i = 0; i + 1 < ints.size(); i += 2) {
        const auto raw = static_cast<std::int16_t>(static_cast<unsigned char>(ints[i])
                                                   | static_cast<unsigned char>(ints[i + 1]) << 8);
        intValues.push_back(static_cast<float>(raw) / 32768.0f);
    }
    std::vector<float> floatValues(100);
    std::memcpy(floatValues.data(), floats.data(), floats.size());
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {"a streaming writer's all-ones size", wave({fmt(3, 1, 16000, 32), chunk("data", floats, 0xFFFFFFFF)}),
         floatValues},
        {"a list too short for its type", wave({chunk("LIST", "abc"), fmt(3, 1, 16000, 32), chunk("data", floats)}),
         floatValues},
        {"the same after the samples", wave({fmt(3, 1, 16000, 32), chunk("data", floats), chunk("LIST", "ab")}),
         floatValues},
        {"cut off mid-sample", wave({fmt(1, 1, 16000, 16), chunk("data", ints)}).substr(0, 44 + 2 * 50 + 1),
         std::vector<float>(intValues.begin(), intValues.begin() + 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = written("odd.wav", c.bytes);
        const auto inPlace = m_factory.openInPlace(file, 16000);
        ASSERT_TRUE(inPlace);
        EXPECT_EQ(allSamples(*inPlace), c.samples);
    }
}

TEST_F(DiskBackedSourceTest, AFileCutShortWhileReadInPlaceFailsTheRead)
{
    const fs::path file = m_folder / "shrinking.wav";
    std::ofstream(file, std::ios::binary) << wave({fmt(3, 1, 16000, 32), chunk("data", floatSamples(1000))});
    const auto inPlace = m_factory.openInPlace(file, 16000);
    ASSERT_TRUE(inPlace);
    fs::resize_file(file, 44 + 400);
    std::vector<float> samples(1000, 0.0f);
    const auto read = inPlace->copySamples(samples.data(), 0, 1000);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().userMessage(), "Processing failed: read: the audio file is short");
    EXPECT_TRUE(inPlace->copySamples(samples.data(), 0, 100));
}

// Chunk workers read one file side by side: every read gets its own range's samples, and from the
// file that was opened, even once another has taken its name.
TEST_F(DiskBackedSourceTest, ReadersSideBySideEachGetTheirOwnRangeOfTheFileOpened)
{
    constexpr int kCount = 20000;
    const std::string bytes = floatSamples(kCount);
    std::vector<float> expected(kCount);
    std::memcpy(expected.data(), bytes.data(), bytes.size());
    const fs::path file = m_folder / "shared.wav";
    std::ofstream(file, std::ios::binary) << wave({fmt(3, 1, 16000, 32), chunk("data", bytes)});
    const auto inPlace = m_factory.openInPlace(file, 16000);
    ASSERT_TRUE(inPlace);
    std::ofstream(m_folder / "other.wav", std::ios::binary)
        << wave({fmt(3, 1, 16000, 32), chunk("data", std::string(bytes.size(), '\0'))});
    fs::rename(m_folder / "other.wav", file);

    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::jthread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            std::vector<float> samples;
            for (int i = 0; i < 300; ++i) {
                const int offset = (r * 7919 + i * 104729) % kCount;
                const int count = 1 + (i * 31 + r) % 900;
                samples.assign(static_cast<std::size_t>(count), 0.0f);
                if (!inPlace->copySamples(samples.data(), offset, count)) {
                    ++failed;
                    continue;
                }
                const int n = std::min(count, kCount - offset);
                if (!std::equal(samples.begin(), samples.begin() + n, expected.begin() + offset)) ++wrong;
            }
        });
    }
    readers.clear();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0);
}

TEST(AudioSourceFactory, TheDefaultFolderIsTheApplicationsOrTheRuntimeFolder)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(AudioSourceFactory().temporaryDirectory(), fs::path("/run/user/4242/vocalbrook"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(AudioSourceFactory().temporaryDirectory(), std::nullopt);

    AudioSourceFactory::setDefaultTemporaryDirectory("/data/tallyhollow/work");
    EXPECT_EQ(AudioSourceFactory().temporaryDirectory(), fs::path("/data/tallyhollow/work"));
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

TEST(AudioSourceFactory, OutputBuffersHoldOneInputPieceAtLeast1024Frames)
{
    EXPECT_EQ(AudioSourceFactory::outputBufferCapacity(48000, 16000), 5462u);
    EXPECT_EQ(AudioSourceFactory::outputBufferCapacity(8000, 16000), 32768u);
    EXPECT_EQ(AudioSourceFactory::outputBufferCapacity(1000000, 16000), 1024u);
}

TEST(AudioSourceError, Sentence)
{
    EXPECT_EQ(AudioSourceError::processingFailed("disk full").userMessage(), "Processing failed: disk full");
}

TEST(AudioSource, PrintsAsItsCaseName)
{
    std::ostringstream text;
    text << AudioSource::microphone << ' ' << AudioSource::system;
    EXPECT_EQ(text.str(), "microphone system");
}

}  // namespace
}  // namespace vocalbrook
