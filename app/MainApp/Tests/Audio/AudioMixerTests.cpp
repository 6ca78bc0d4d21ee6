#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Audio/StreamingResampler.h"

#include "AudioTestSupport.h"
#include "TemporaryFolder.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace {

using AudioMixer::Track;
using audiotest::tone;
constexpr int rate = 16000;

Track constant(float value, std::size_t count) { return Track(count, value); }

Track read(const std::filesystem::path& path)
{
    auto file = AudioFileReader::open(path);
    return file ? AudioMixer::readSamplesFromAudioFile(*file).value_or(Track{}) : Track{};
}

unsigned mode(const std::filesystem::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(AudioMixer, MixAlignsTheLaterTrackByTheDelay)
{
    // App 0.25 everywhere, microphone 0.5 everywhere: where a shifted track still holds its zeros,
    // the other is halved; where only one track remains it is copied unchanged.
    struct Case {
        const char* name;
        double delay;
        std::size_t appSeconds;
        std::size_t micSeconds;
        std::size_t length;
        std::size_t probe;
        float expected;
    };
    const Case cases[] = {
        {"+2.5 s: 40,000 zeros before the microphone", 2.5, 10, 5, 10 * rate, 39999, 0.125f},
        {"+2.5 s: then both", 2.5, 10, 5, 10 * rate, 40000, 0.375f},
        {"+2.5 s: the longer app alone at the end", 2.5, 10, 5, 10 * rate, 7 * rate + 40000, 0.25f},
        {"−1.0 s: 16,000 zeros before the app", -1.0, 5, 5, 6 * rate, 15999, 0.25f},
        {"−1.0 s: the shifted app runs past the microphone", -1.0, 5, 5, 6 * rate, 5 * rate + 10, 0.25f},
        // A shift as long as the shifted track itself is still applied.
        {"+10 s against a 5 s microphone", 10.0, 5, 5, 15 * rate, 4 * rate, 0.125f},
        {"+10 s: the microphone after the app", 10.0, 5, 5, 15 * rate, 12 * rate, 0.5f},
        {"no delay", 0.0, 5, 5, 5 * rate, 100, 0.375f},
        {"45 s is used as 30 s", 45.0, 1, 1, 31 * rate, 30 * rate + 1, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        ASSERT_TRUE(AudioMixer::saveWAV(constant(0.25f, c.appSeconds * rate), rate, folder / "app.wav"));
        ASSERT_TRUE(AudioMixer::saveWAV(constant(0.5f, c.micSeconds * rate), rate, folder / "mic.wav"));
        ASSERT_TRUE(AudioMixer::mix(folder / "app.wav", folder / "mic.wav", folder / "mix.wav", c.delay, rate));
        const Track mix = read(folder / "mix.wav");
        ASSERT_EQ(mix.size(), c.length);
        EXPECT_FLOAT_EQ(mix[c.probe], c.expected);
        EXPECT_EQ(mode(folder / "mix.wav"), 0600u);
    }
}

TEST(AudioMixer, AlignmentInSamples)
{
    struct Case {
        double delay;
        AudioMixer::Alignment alignment;
    };
    const Case cases[] = {{2.5, {0, 40000}}, {-1.0, {16000, 0}}, {0.0, {0, 0}}, {1e-5, {0, 0}}, {-30.0, {480000, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        EXPECT_EQ(AudioMixer::alignment(c.delay, rate), c.alignment);
    }
}

TEST(AudioMixer, ClampingTheDelayIsLoggedWithThreeDecimals)
{
    audiotest::LogCapture log("com.tallyhollow.AudioMixer");
    EXPECT_EQ(AudioMixer::clampMicDelay(45.0), 30.0);
    EXPECT_EQ(AudioMixer::clampMicDelay(-30.0), -30.0);
    EXPECT_EQ(AudioMixer::clampMicDelay(-31.5), -30.0);
    EXPECT_EQ(AudioMixer::clampMicDelay(12.25), 12.25);
    EXPECT_EQ(AudioMixer::clampMicDelay(std::nan("")), 0.0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "mic_delay_clamped original=45.000s clamped=30.000s — possible output-device switch during recording");
    EXPECT_EQ(lines[1], "mic_delay_clamped original=-31.500s clamped=-30.000s — possible output-device switch during recording");
}

TEST(AudioMixer, MixAFileThatCannotBeReadWritesNothing)
{
    TemporaryFolder folder;
    ASSERT_TRUE(AudioMixer::saveWAV(constant(0.25f, rate), rate, folder / "app.wav"));
    const auto mixed = AudioMixer::mix(folder / "app.wav", folder / "missing.wav", folder / "mix.wav", 0, rate);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().kind, AudioMixerError::Kind::file);
    EXPECT_FALSE(std::filesystem::exists(folder / "mix.wav"));
}

TEST(AudioMixer, MixTracks)
{
    EXPECT_EQ(AudioMixer::mixTracks(Track{0.5f, 0.5f, 0.5f}, Track{0.1f}), (Track{0.3f, 0.5f, 0.5f}));
    EXPECT_EQ(AudioMixer::mixTracks(Track{0.1f}, Track{0.5f, 0.5f}), (Track{0.3f, 0.5f}));
    EXPECT_EQ(AudioMixer::mixTracks(Track{}, Track{0.8f, 0.8f}), (Track{0.8f, 0.8f}));  // no 0.5 factor
    EXPECT_EQ(AudioMixer::mixTracks(Track{0.8f}, Track{}), (Track{0.8f}));
}

TEST(AudioMixer, Resample)
{
    const Track x = tone(1000, 48000, 48000);
    EXPECT_EQ(AudioMixer::resample(x, 48000, 48000), x);
    EXPECT_TRUE(AudioMixer::resample({}, 48000, 16000).empty());

    const Track down = AudioMixer::resample(x, 48000, 16000);
    ASSERT_EQ(down.size(), 16000u);
    EXPECT_NEAR(audiotest::dominantFrequency(down, 16000, 900, 1100), 1000, 1);
    // Band-limited: the tone keeps its level, and the start is not delayed.
    const Track expected = tone(1000, 16000, 16000);
    double error = 0;
    for (std::size_t i = 200; i < 15800; ++i) error = std::max(error, double(std::abs(down[i] - expected[i])));
    EXPECT_LT(error, 0.01);

    const Track up = AudioMixer::resample(tone(440, 44100, 44100), 44100, 48000);
    EXPECT_EQ(up.size(), 48000u);
}

TEST(AudioMixer, ResampleLinearTakesEveryThirdSampleFrom48To16Kilohertz)
{
    Track x(48);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
    const Track y = AudioMixer::resampleLinear(x, 48000, 16000);
    ASSERT_EQ(y.size(), 16u);
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_EQ(y[i], x[3 * i]);
    // Upward, halfway samples interpolate and the last one repeats the end.
    EXPECT_EQ(AudioMixer::resampleLinear(Track{0, 2}, 8000, 16000), (Track{0, 1, 2, 2}));
}

TEST(StreamingResampler, PiecesGiveTheWholeLengthAndLinearEqualsTheWholeArrayForm)
{
    const Track x = tone(300, 10007, 22050);
    for (const int to : {16000, 48000}) {
        SCOPED_TRACE(to);
        StreamingResampler resampler(22050, to);
        Track out;
        for (std::size_t offset = 0; offset < x.size(); offset += 333) {
            resampler.process(std::span<const float>(x).subspan(offset, std::min<std::size_t>(333, x.size() - offset)), out);
        }
        resampler.finish(out);
        EXPECT_EQ(out.size(), 10007u * std::size_t(to) / 22050);
    }
    EXPECT_EQ(StreamingResampler(0, 16000).method(), StreamingResampler::Method::bandLimited);
    Track none;
    StreamingResampler invalid(0, 16000);
    invalid.process(x, none);
    invalid.finish(none);
    EXPECT_TRUE(none.empty());
}

TEST(AudioMixer, RmsDecibels)
{
    EXPECT_EQ(AudioMixer::rmsDecibels({}), -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(AudioMixer::rmsDecibels(constant(0.0f, 100)), -200.0f);
    EXPECT_FLOAT_EQ(AudioMixer::rmsDecibels(constant(1.0f, 100)), 0.0f);
    EXPECT_NEAR(AudioMixer::rmsDecibels(tone(100, 16000, 16000, 1.0f)), -3.01f, 0.01f);
}

TEST(AudioMixer, SaveWavWritesOwnerOnlySixteenBitMonoAndReadsBack)
{
    TemporaryFolder folder;
    const auto path = folder / "out.wav";
    {
        std::ofstream(path) << "an older file, readable by all";
        ::chmod(path.c_str(), 0644);
    }
    const Track samples{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, std::nanf("")};
    ASSERT_TRUE(AudioMixer::saveWAV(samples, 22050, path));
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 2 * samples.size());
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_TRUE(file);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    short values[7] = {};
    EXPECT_EQ(sf_read_short(file, values, 7), 7);
    sf_close(file);
    EXPECT_EQ(std::vector<short>(values, values + 7), (std::vector<short>{0, 16384, -16384, 32767, -32768, 32767, 0}));

    // What is read back writes again unchanged.
    const Track back = read(path);
    ASSERT_TRUE(AudioMixer::saveWAV(back, 22050, folder / "again.wav"));
    EXPECT_EQ(audiotest::contents(folder / "again.wav"), audiotest::contents(path));

    const auto refused = AudioMixer::saveWAV(samples, 0, folder / "zero.wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AudioMixerError::Kind::formatCreationFailed);
}

TEST(AudioMixer, ReadingAveragesChannelsAndAnEmptyFileIsAnEmptyTrack)
{
    TemporaryFolder folder;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* stereo = sf_open((folder / "stereo.wav").c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(stereo);
    const float frames[] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    sf_writef_float(stereo, frames, 3);
    sf_close(stereo);
    auto file = AudioFileReader::open(folder / "stereo.wav");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->sampleRate(), 8000);
    EXPECT_EQ(AudioMixer::readSamplesFromAudioFile(*file), (Track{0.5f, 0.5f, 0.5f}));

    ASSERT_TRUE(AudioMixer::saveWAV({}, rate, folder / "empty.wav"));
    EXPECT_TRUE(read(folder / "empty.wav").empty());
    EXPECT_FALSE(isReadableAudioFile(folder / "empty.wav"));
}

// A header that claims far more frames than the file holds (found by fuzzing: a 103-byte FLAC
// claiming billions) is read for what it holds, never allocated for what it claims.
TEST(AudioMixer, AHeaderClaimingBillionsOfFramesIsReadForWhatItHolds)
{
    TemporaryFolder folder;
    const auto path = folder / "lying.flac";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* flac = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(flac);
    const Track written = tone(440, 1000, rate);
    sf_writef_float(flac, written.data(), static_cast<sf_count_t>(written.size()));
    sf_close(flac);

    // STREAMINFO's 36-bit total sample count ends at byte 26; claim 0xF0000000 frames (16 GB as floats).
    std::string bytes = audiotest::contents(path);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    const std::uint64_t claimed = 0xF000'0000ULL;
    bytes[21] = static_cast<char>((static_cast<unsigned char>(bytes[21]) & 0xF0) | ((claimed >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>(claimed >> (24 - 8 * i));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    auto file = AudioFileReader::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->frames(), static_cast<std::int64_t>(claimed));
    const auto samples = file->readAllMono();
    if (samples) {
        EXPECT_EQ(samples->size(), written.size());
        EXPECT_LE(samples->capacity(), bytes.size() + written.size());
    }
}

}  // namespace
