#include <Vocalbrook/Shared/AudioConverter.h>
#include <Vocalbrook/Shared/NumberText.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using testing::makeWithFFmpeg;
using testing::TemporaryFolder;

double rms(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, samples.size());
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

std::vector<float> sine(double frequency, double rate, std::size_t count, float amplitude = 0.5f)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude
            * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

// ffmpeg's sine source has amplitude 1/8: an RMS of 0.125/√2.
constexpr double toneRms = 0.125 / std::numbers::sqrt2;

// A tone in the left channel; the right one silent when `stereo`, so the down-mix halves it.
std::vector<std::string> toneInput(int rate, bool stereo, double seconds)
{
    const std::string duration = numbertext::shortest(seconds);
    if (!stereo)
        return {"-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + duration};
    return {"-filter_complex",
            "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + duration + "[l];anullsrc=r="
                + std::to_string(rate) + ":cl=mono,atrim=duration=" + duration + "[r];[l][r]amerge=inputs=2"};
}

class AudioFileConversionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_folder = std::make_unique<TemporaryFolder>(); }
    static void TearDownTestSuite() { s_folder.reset(); }
    static fs::path file(std::string_view name) { return *s_folder / name; }

    static std::unique_ptr<TemporaryFolder> s_folder;
};

std::unique_ptr<TemporaryFolder> AudioFileConversionTest::s_folder;

TEST_F(AudioFileConversionTest, DecodesEveryContainerToSixteenKilohertzMono)
{
    struct Case {
        std::string name;
        int rate;
        bool stereo;
        std::vector<std::string> codec;
        double lengthTolerance;  // seconds; lossy codecs add priming and padding
        double levelTolerance;  // relative RMS
    };
    const std::vector<Case> cases = {
        {"tone-8k-mono.wav", 8000, false, {"-c:a", "pcm_s16le"}, 0.002, 0.02},
        {"tone-22k-stereo.wav", 22050, true, {"-c:a", "pcm_s16le"}, 0.002, 0.02},
        {"tone-44k-mono.flac", 44100, false, {"-c:a", "flac"}, 0.002, 0.02},
        {"tone-48k-stereo.flac", 48000, true, {"-c:a", "flac"}, 0.002, 0.02},
        {"tone-44k-stereo.mp3", 44100, true, {"-c:a", "libmp3lame", "-b:a", "192k"}, 0.06, 0.1},
        {"tone-22k-mono.mp3", 22050, false, {"-c:a", "libmp3lame", "-b:a", "96k"}, 0.06, 0.1},
        {"tone-48k-mono.m4a", 48000, false, {"-c:a", "aac", "-b:a", "128k"}, 0.06, 0.1},
        {"tone-44k-stereo.m4a", 44100, true, {"-c:a", "aac", "-b:a", "128k"}, 0.06, 0.1},
        {"tone-48k-stereo.ogg", 48000, true, {"-c:a", "libvorbis"}, 0.06, 0.1},
    };
    constexpr double seconds = 1.5;
    const AudioConverter converter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = toneInput(c.rate, c.stereo, seconds);
        arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
        makeWithFFmpeg(arguments, file(c.name));
        const auto samples = converter.resampleAudioFile(file(c.name));
        ASSERT_TRUE(samples) << samples.error().userMessage();
        EXPECT_NEAR(static_cast<double>(samples->size()) / 16000.0, seconds, c.lengthTolerance);
        // Away from the edges, where codecs fade in and out.
        const double expected = c.stereo ? toneRms / 2.0 : toneRms;
        EXPECT_NEAR(rms(*samples, 3200, samples->size() - 3200), expected, expected * c.levelTolerance);
    }
}

TEST_F(AudioFileConversionTest, TakesTheAudioTrackOfAVideo)
{
    makeWithFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"},
                   file("clip.mp4"));
    const auto samples = AudioConverter().resampleAudioFile(file("clip.mp4"));
    ASSERT_TRUE(samples) << samples.error().userMessage();
    EXPECT_NEAR(static_cast<double>(samples->size()) / 16000.0, 2.0, 0.1);
    EXPECT_NEAR(rms(*samples, 3200, samples->size() - 3200), toneRms, toneRms * 0.1);
}

TEST_F(AudioFileConversionTest, BadFilesFailWithTheReadersReason)
{
    makeWithFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4"},
                   file("silent-video.mp4"));
    makeWithFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "aac"},
                   file("cut.m4a"));
    // An M4A keeps its index at the end: a download cut short has none.
    fs::resize_file(file("cut.m4a"), fs::file_size(file("cut.m4a")) * 6 / 10);
    std::ofstream(file("notes.txt")) << "These are meeting notes, not audio.\n";
    // A playlist would make the decoder open the files it names.
    makeWithFFmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=1", "-c:a", "aac", "-f", "adts"},
        file("listed.aac"));
    std::ofstream(file("playlist.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n"
                                         << file("listed.aac").string() << "\n#EXT-X-ENDLIST\n";

    struct Case {
        std::string name;
        AudioFileError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"silent-video.mp4", AudioFileError::Kind::noAudioStream}, {"cut.m4a", AudioFileError::Kind::openFailed},
        {"notes.txt", AudioFileError::Kind::openFailed},           {"playlist.m3u8", AudioFileError::Kind::openFailed},
        {"no-such-file.wav", AudioFileError::Kind::openFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = AudioConverter().resampleAudioFile(file(c.name));
        ASSERT_FALSE(samples);
        EXPECT_EQ(samples.error().kind, AudioConverterError::Kind::audioFileFailed);
        ASSERT_TRUE(samples.error().fileError);
        EXPECT_EQ(samples.error().fileError->kind, c.kind);
        EXPECT_FALSE(samples.error().userMessage().empty());
    }
    EXPECT_EQ(AudioConverter().resampleAudioFile(file("silent-video.mp4")).error().userMessage(),
              "The file has no audio track.");
}

TEST_F(AudioFileConversionTest, ACutOffWavKeepsTheAudioBeforeTheCut)
{
    makeWithFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2", "-c:a", "pcm_s16le"},
                   file("cut.wav"));
    // The header still announces two seconds; only the first half of the data is there.
    fs::resize_file(file("cut.wav"), 44 + 16000 * 2);
    const auto samples = AudioConverter().resampleAudioFile(file("cut.wav"));
    ASSERT_TRUE(samples) << samples.error().userMessage();
    EXPECT_NEAR(static_cast<double>(samples->size()), 16000.0, 100.0);
}

TEST_F(AudioFileConversionTest, SixteenKilohertzFloatIsReturnedUnchangedAndStereoIsAveraged)
{
    const std::vector<float> left = sine(440, 16000, 8000, 0.6f);
    const std::vector<float> right = sine(1000, 16000, 8000, 0.3f);
    testing::writeFloats(file("left.f32"), left);
    testing::writeFloats(file("right.f32"), right);
    makeWithFFmpeg({"-f", "f32le", "-ar", "16000", "-ac", "1", "-i", file("left.f32").string(), "-c:a", "pcm_f32le"},
                   file("mono-float.wav"));
    makeWithFFmpeg({"-f",
                    "f32le",
                    "-ar",
                    "16000",
                    "-ac",
                    "1",
                    "-i",
                    file("left.f32").string(),
                    "-f",
                    "f32le",
                    "-ar",
                    "16000",
                    "-ac",
                    "1",
                    "-i",
                    file("right.f32").string(),
                    "-filter_complex",
                    "[0:a][1:a]amerge=inputs=2",
                    "-c:a",
                    "pcm_f32le"},
                   file("stereo-float.wav"));

    const AudioConverter converter;
    const auto mono = converter.resampleAudioFile(file("mono-float.wav"));
    ASSERT_TRUE(mono) << mono.error().userMessage();
    EXPECT_EQ(*mono, left);

    const auto mixed = converter.resampleAudioFile(file("stereo-float.wav"));
    ASSERT_TRUE(mixed) << mixed.error().userMessage();
    ASSERT_EQ(mixed->size(), left.size());
    for (std::size_t i = 0; i < left.size(); i += 97) EXPECT_FLOAT_EQ((*mixed)[i], (left[i] + right[i]) * 0.5f) << i;
}

TEST_F(AudioFileConversionTest, AFileWithoutFramesGivesNoSamples)
{
    const std::vector<std::uint8_t> header = AudioWAV::data({}, 16000, false);
    std::ofstream(file("empty.wav"), std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 44);
    const auto samples = AudioConverter().resampleAudioFile(file("empty.wav"));
    ASSERT_TRUE(samples) << samples.error().userMessage();
    EXPECT_TRUE(samples->empty());
}

TEST(AudioConverter, FileReadsAreOneSecondOfSourceAudioAtLeast4096Frames)
{
    EXPECT_EQ(AudioConverter::fileReadSize(44100), 44100u);
    EXPECT_EQ(AudioConverter::fileReadSize(8000), 8000u);
    EXPECT_EQ(AudioConverter::fileReadSize(4000), 4096u);
    EXPECT_EQ(AudioConverter::fileReadSize(4096), 4096u);
    EXPECT_EQ(AudioConverter::fileReadSize(4097), 4097u);
}

TEST(AudioConverter, ResamplingIsBandLimited)
{
    const AudioConverter converter;
    // 7 kHz lies below the 8 kHz limit of 16 kHz audio and survives; 11 kHz must not fold back.
    const auto kept = converter.resample(sine(7000, 48000, 48000), 48000);
    const auto removed = converter.resample(sine(11000, 48000, 48000), 48000);
    ASSERT_TRUE(kept && removed);
    EXPECT_NEAR(static_cast<double>(kept->size()), 16000.0, 2.0);
    EXPECT_NEAR(rms(*kept, 1000, 15000), 0.5 / std::numbers::sqrt2, 0.01);
    EXPECT_LT(rms(*removed, 1000, 15000), 0.001);
}

TEST(AudioConverter, ArrayResamplingShortcuts)
{
    const AudioConverter converter;
    EXPECT_TRUE(converter.resample({}, 44100)->empty());
    const std::vector<float> samples = sine(440, 16000, 1234);
    EXPECT_EQ(*converter.resample(samples, 16000), samples);
    const auto made = converter.resample(sine(440, 8000, 8000), 8000);
    ASSERT_TRUE(made);
    EXPECT_NEAR(static_cast<double>(made->size()), 16000.0, 2.0);
}

TEST(AudioConverter, ImpossibleRatesAreFormatErrors)
{
    const AudioConverter converter;
    const std::vector<float> samples(100, 0.1f);
    EXPECT_EQ(converter.resampleWithAVAudio(samples, 0, 16000).error().kind,
              AudioConverterError::Kind::failedToCreateSourceFormat);
    EXPECT_EQ(converter.resampleWithAVAudio(samples, 16000, -1).error().kind,
              AudioConverterError::Kind::failedToCreateSourceFormat);
    EXPECT_EQ(converter.resample(samples, std::nan("")).error().kind,
              AudioConverterError::Kind::failedToCreateSourceFormat);
}

TEST(AudioConverter, ThreeOrMoreChannelsAreAveragedAndInterpolatedLinearly)
{
    const auto ramp = [](std::size_t frames, float scale) {
        std::vector<float> channel(frames);
        for (std::size_t i = 0; i < frames; ++i) channel[i] = scale * static_cast<float>(i % 1000) / 1000.0f;
        return channel;
    };
    struct Case {
        const char* name;
        std::size_t channels;
        std::size_t frames;
        double inputRate;
        std::size_t outputLength;
    };
    const std::vector<Case> cases = {
        {"six channels 48 kHz", 6, 4800, 48000, 1600},
        {"three channels 22.05 kHz", 3, 22050, 22050, 16000},
        {"three channels, 1000 frames at 48 kHz", 3, 1000, 48000, 333},
        {"three channels 16 kHz", 3, 500, 16000, 500},
    };
    const AudioConverter converter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> channels;
        for (std::size_t k = 0; k < c.channels; ++k)
            channels.push_back(ramp(c.frames, static_cast<float>(k + 1) / 4.0f));
        const auto buffer = AudioPCMBuffer::fromChannels(c.inputRate, channels);
        ASSERT_TRUE(buffer);
        const auto out = converter.resampleBuffer(*buffer);
        ASSERT_TRUE(out) << out.error().userMessage();
        ASSERT_EQ(out->size(), c.outputLength);

        std::vector<float> mono(c.frames);
        const float factor = 1.0f / static_cast<float>(c.channels);
        for (std::size_t i = 0; i < c.frames; ++i) {
            float sum = 0.0f;
            for (const auto& channel : channels) sum += channel[i];
            mono[i] = factor * sum;
        }
        const double ratio = c.inputRate / 16000.0;
        for (std::size_t i : {std::size_t{0}, std::size_t{1}, c.outputLength / 2, c.outputLength - 1}) {
            const double position = ratio * static_cast<double>(i);
            const auto index = static_cast<std::size_t>(position);
            const auto fraction = static_cast<float>(position - static_cast<double>(index));
            const float expected
                = index + 1 < c.frames ? (1.0f - fraction) * mono[index] + mono[index + 1] * fraction : mono[index];
            EXPECT_FLOAT_EQ((*out)[i], expected) << "output " << i;
        }
    }
}

TEST(AudioConverter, TheManualPathNeedsFloatChannels)
{
    const auto format = AudioFormat::make(48000, 3, AudioCommonFormat::int16, true);
    auto buffer = AudioPCMBuffer::make(*format, 100);
    buffer->setFrameLength(100);
    EXPECT_EQ(AudioConverter().resampleBuffer(*buffer).error().kind, AudioConverterError::Kind::failedToCreateBuffer);
}

TEST(AudioConverter, IntegerInterleavedStereoIsAveraged)
{
    const auto format = AudioFormat::make(16000, 2, AudioCommonFormat::int16, true);
    auto buffer = AudioPCMBuffer::make(*format, 3);
    const std::int16_t frames[] = {16384, 0, -16384, -16384, 8192, 24576};
    std::memcpy(buffer->bufferBytes(0).data(), frames, sizeof frames);
    buffer->setFrameLength(3);
    const auto out = AudioConverter().resampleBuffer(*buffer);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (std::vector<float>{0.25f, -0.5f, 0.5f}));
}

TEST(AudioConverter, ABufferInTheTargetFormatIsCopied)
{
    const std::vector<float> samples = {0.1f, 0.2f, -0.3f};
    const auto buffer = AudioPCMBuffer::fromChannels(16000, {samples});
    EXPECT_EQ(*AudioConverter().resampleBuffer(*buffer), samples);
    const auto empty = AudioPCMBuffer::fromChannels(16000, {std::vector<float>{}});
    EXPECT_TRUE(AudioConverter().resampleBuffer(*empty)->empty());
}

TEST(AudioConverter, SampleBuffers)
{
    const AudioConverter converter;
    const AudioSampleBuffer noFormat(std::nullopt, 10, std::vector<std::byte>(40));
    EXPECT_EQ(converter.resampleSampleBuffer(noFormat).error().kind,
              AudioConverterError::Kind::sampleBufferFormatMissing);

    // A block shorter than the frames it claims cannot be copied.
    const AudioSampleBuffer shortBlock(AudioFormat::make(16000, 1), 10, std::vector<std::byte>(12));
    const auto failed = converter.resampleSampleBuffer(shortBlock);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AudioConverterError::sampleBufferCopyFailed(-12731));
    EXPECT_EQ(failed.error().userMessage(), "Failed to copy samples from CMSampleBuffer (status: -12731)");

    const AudioSampleBuffer badRate(AudioFormat{0.0, 1, AudioCommonFormat::float32, false}, 1,
                                    std::vector<std::byte>(4));
    EXPECT_EQ(converter.resampleSampleBuffer(badRate).error().kind,
              AudioConverterError::Kind::failedToCreateSourceFormat);

    const std::vector<float> left(4800, 0.5f);
    const std::vector<float> right(4800, -0.1f);
    const auto converted = converter.resampleSampleBuffer(AudioSampleBuffer::fromChannels(48000, {left, right}));
    ASSERT_TRUE(converted) << converted.error().userMessage();
    EXPECT_NEAR(static_cast<double>(converted->size()), 1600.0, 2.0);
    EXPECT_NEAR((*converted)[800], 0.2f, 1e-3);

    const auto extracted = converter.extractAVAudioPCMBuffer(AudioSampleBuffer::fromChannels(48000, {left, right}));
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->frameLength(), 4800u);
    EXPECT_EQ(extracted->format(), *AudioFormat::make(48000, 2));
}

TEST(AudioConverter, ErrorSentences)
{
    using E = AudioConverterError;
    const std::vector<std::pair<E, std::string>> cases = {
        {E::conversionFailed("ratio out of range"), "Audio conversion failed: ratio out of range"},
        {E::conversionFailed(), "Audio conversion failed: Unknown error"},
        {E::sampleBufferCopyFailed(-12731), "Failed to copy samples from CMSampleBuffer (status: -12731)"},
        {E::failedToCreateConverter(), "Failed to create audio converter"},
        {E::failedToCreateBuffer(), "Failed to create conversion buffer"},
        {E::sampleBufferFormatMissing(), "Sample buffer is missing a valid audio format description."},
        {E::failedToCreateSourceFormat(), "Failed to create a source audio format description for CMSampleBuffer."},
    };
    for (const auto& [error, sentence] : cases) EXPECT_EQ(error.userMessage(), sentence);
}

TEST(AudioConverter, DebugLinesDescribeEachPath)
{
    testing::ScopedLogCapture capture;
    const AudioConverter quiet;
    const AudioConverter chatty(16000.0, true);
    ASSERT_TRUE(quiet.resample(std::vector<float>(48000, 0.0f), 48000));
    EXPECT_TRUE(capture.sink().messages("AudioConverter").empty());

    ASSERT_TRUE(chatty.resample(std::vector<float>(48000, 0.0f), 48000));
    const auto lines = capture.sink().messages("AudioConverter");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Audio conversion: 48000 samples → ")) << lines[0];
    EXPECT_NE(lines[0].find(" samples, ratio: 0.333"), std::string::npos) << lines[0];

    const auto six
        = AudioPCMBuffer::fromChannels(48000, std::vector<std::vector<float>>(6, std::vector<float>(30, 0.0f)));
    ASSERT_TRUE(chatty.resampleBuffer(*six));
    EXPECT_EQ(capture.sink().messages("AudioConverter").back(),
              "Manual resampling: 6 channels → mono, 48000.0Hz → 16000.0Hz");
    const auto three
        = AudioPCMBuffer::fromChannels(16000, std::vector<std::vector<float>>(3, std::vector<float>(30, 0.0f)));
    ASSERT_TRUE(chatty.resampleBuffer(*three));
    EXPECT_EQ(capture.sink().messages("AudioConverter").size(), 2u);  // same rate: no line
}

TEST(AudioConverter, TheTargetFormat)
{
    EXPECT_EQ(AudioConverter().targetFormat(), (AudioFormat{16000, 1, AudioCommonFormat::float32, false}));
    EXPECT_EQ(AudioConverter(24000.0).targetFormat().sampleRate, 24000);
    EXPECT_EQ(AudioConverter(std::optional<AudioFormat>{}).targetFormat().sampleRate, 16000);
    const AudioFormat custom{22050, 1, AudioCommonFormat::float32, false};
    EXPECT_EQ(AudioConverter(std::optional<AudioFormat>(custom)).targetFormat(), custom);
}

TEST(AudioWAV, BytesOfAMonoSixteenBitFile)
{
    const auto read16 = [](const std::vector<std::uint8_t>& bytes, std::size_t at) {
        return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    };
    const auto read32 = [](const std::vector<std::uint8_t>& bytes, std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)
                                          | (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
    };
    struct Case {
        const char* name;
        std::vector<float> samples;
        double rate;
        bool normalize;
        std::vector<std::int16_t> values;
    };
    const std::vector<Case> cases = {
        {"clamped, no normalising", {0.5f, -1.0f, 2.0f}, 16000, false, {16383, -32767, 32767}},
        {"normalised by the peak", {0.25f, -0.5f}, 16000, true, {16383, -32767}},
        {"not a number", {std::nanf("")}, 16000, false, {32767}},
        {"empty", {}, 16000, true, {}},
        {"22.05 kHz", {0.0f}, 22050, false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = AudioWAV::data(c.samples, c.rate, c.normalize);
        ASSERT_EQ(bytes.size(), 44 + 2 * c.values.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(read32(bytes, 4), 36 + 2 * c.values.size());
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(read32(bytes, 16), 16u);
        EXPECT_EQ(read16(bytes, 20), 1);
        EXPECT_EQ(read16(bytes, 22), 1);
        EXPECT_EQ(read32(bytes, 24), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(read32(bytes, 28), static_cast<std::uint32_t>(c.rate * 2));
        EXPECT_EQ(read16(bytes, 32), 2);
        EXPECT_EQ(read16(bytes, 34), 16);
        EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
        EXPECT_EQ(read32(bytes, 40), 2 * c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(read16(bytes, 44 + 2 * i), c.values[i]) << i;
    }
}

}  // namespace
}  // namespace vocalbrook
