// Loading any media file: libsndfile, then the FFmpeg libraries, then the external ffmpeg tool,
// with real files made by the ffmpeg tool and a stand-in tool that speaks its command line.
#include "Audio/AudioMixer.h"
#include "Audio/FFmpegHelper.h"

#include "AudioTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

using audiotest::run;

// A stand-in ffmpeg: checks the arguments it is given, writes a 16 kHz WAV of 1234 samples to the
// output path, or fails with a message when STAND_IN_MODE is "fail". The tool is found once per
// process, so one stand-in, named by FFMPEG_BINARY before the first lookup, serves every test.
void useStandIn(bool fail)
{
    static TemporaryFolder folder;
    static const std::filesystem::path script = [] {
        const auto path = folder / "ffmpeg";
        std::ofstream out(path);
        out << "#!/bin/sh\n"
            << "[ \"$1\" = -i ] && [ \"$3 $4 $5 $6 $7 $8 $9\" = \"-vn -ac 1 -ar 16000 -f wav\" ] || exit 3\n"
            << "shift 9\n"
            << "[ \"$2 $3 $4\" = \"-y -loglevel error\" ] || exit 4\n"
            << "if [ \"$STAND_IN_MODE\" = fail ]; then echo '  cannot decode this  ' >&2; exit 1; fi\n"
            << "exec /usr/bin/sox -r 16000 -n -c 1 -b 16 \"$1\" synth 1234s sine 500\n";
        out.close();
        ::chmod(path.c_str(), 0755);
        ::setenv("FFMPEG_BINARY", path.c_str(), 1);
        return path;
    }();
    EXPECT_EQ(FFmpegHelper::ffmpegPath(), script);
    ::setenv("STAND_IN_MODE", fail ? "fail" : "succeed", 1);
}

TEST(MediaLoading, ConverterOnlyExtensionsGoStraightToTheTool)
{
    TemporaryFolder folder;
    // A WAV that libsndfile could read, named as WEBM: the tool is used regardless of case.
    ASSERT_TRUE(AudioMixer::saveWAV(audiotest::tone(440, 16000, 16000), 16000, folder / "call.WEBM"));
    useStandIn(false);
    const auto loaded = AudioMixer::loadAudioAsFloat32(folder / "call.WEBM", folder.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->sampleRate, 16000);
    EXPECT_EQ(loaded->samples.size(), 1234u);
    // The temporary WAV is gone again.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("ffmpeg_")) << entry.path();
}

TEST(MediaLoading, TheToolsErrorOutputIsTheFailure)
{
    TemporaryFolder folder;
    std::ofstream(folder / "call.mkv") << "not media";
    useStandIn(true);
    const auto loaded = AudioMixer::loadAudioAsFloat32(folder / "call.mkv", folder.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AudioMixerError::Kind::ffmpegFailed);
    EXPECT_EQ(loaded.error().userMessage(), "ffmpeg failed: cannot decode this");
}

TEST(MediaLoading, FilesLibsndfileCannotReadAreDecodedByTheLibraries)
{
    TemporaryFolder folder;
    const auto m4a = folder / "talk.m4a";
    ASSERT_EQ(run("ffmpeg -nostdin -f lavfi -i 'sine=frequency=600:sample_rate=44100:duration=2' -ac 2 -c:a aac " + m4a.string()), 0);
    const auto loaded = AudioMixer::loadAudioFromAVAsset(m4a);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->sampleRate, 16000);
    EXPECT_NEAR(double(loaded->samples.size()), 32000, 1600);  // the encoder pads a little
    EXPECT_NEAR(audiotest::dominantFrequency(std::vector<float>(loaded->samples.begin() + 4000, loaded->samples.end()), 16000, 500, 700),
                600, 1);

    const auto chain = AudioMixer::loadAudioAsFloat32(m4a, folder.path());
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->samples.size(), loaded->samples.size());

    // A FLAC at 22.05 kHz reads through libsndfile at its own rate.
    const auto flac = folder / "talk.flac";
    ASSERT_EQ(run("ffmpeg -nostdin -f lavfi -i 'sine=frequency=600:sample_rate=22050:duration=1' " + flac.string()), 0);
    const auto native = AudioMixer::loadAudioAsFloat32(flac, folder.path());
    ASSERT_TRUE(native);
    EXPECT_EQ(native->sampleRate, 22050);
    EXPECT_EQ(native->samples.size(), 22050u);
}

TEST(MediaLoading, NoAudioTrackAndUnreadableFiles)
{
    TemporaryFolder folder;
    const auto video = folder / "screen.mp4";
    ASSERT_EQ(run("ffmpeg -nostdin -f lavfi -i testsrc=duration=1:size=64x64:rate=5 -c:v mpeg4 " + video.string()), 0);
    const auto silent = AudioMixer::loadAudioFromAVAsset(video);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, AudioMixerError::Kind::noAudioTrack);
    EXPECT_EQ(silent.error().userMessage(), "File contains no audio track");

    std::ofstream(folder / "notes.wav") << "plain text, not audio";
    const auto garbage = AudioMixer::loadAudioFromAVAsset(folder / "notes.wav");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind, AudioMixerError::Kind::audioExtractionFailed);

    // Every decoder fails: the last one's error is what the caller sees.
    useStandIn(true);
    const auto chain = AudioMixer::loadAudioAsFloat32(folder / "notes.wav", folder.path());
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().kind, AudioMixerError::Kind::ffmpegFailed);
}

TEST(MediaLoading, ResampleFileCopiesAFileAtTheTargetRateAndConvertsAnyOther)
{
    TemporaryFolder folder;
    ASSERT_TRUE(AudioMixer::saveWAV(audiotest::tone(440, 16000, 16000), 16000, folder / "same.wav"));
    ASSERT_TRUE(AudioMixer::resampleFile(folder / "same.wav", folder / "copy.wav", 16000, folder.path()));
    EXPECT_EQ(audiotest::contents(folder / "copy.wav"), audiotest::contents(folder / "same.wav"));

    ASSERT_EQ(run("ffmpeg -nostdin -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=1' -c:a pcm_f32le " +
                  (folder / "float48.wav").string()),
              0);
    ASSERT_TRUE(AudioMixer::resampleFile(folder / "float48.wav", folder / "converted.wav", 16000, folder.path()));
    auto converted = AudioFileReader::open(folder / "converted.wav");
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->sampleRate(), 16000);
    EXPECT_EQ(converted->frames(), 16000);
    EXPECT_EQ(std::filesystem::file_size(folder / "converted.wav"), 44u + 2 * 16000);

    // A stereo track several converter blocks long is converted as it streams past, into exactly
    // the file that loading, converting and saving the whole track gives.
    ASSERT_EQ(run("ffmpeg -nostdin -f lavfi -i 'anoisesrc=sample_rate=48000:duration=4.3:seed=7' -ac 2 -c:a pcm_s16le " +
                  (folder / "long48.wav").string()),
              0);
    ASSERT_TRUE(AudioMixer::resampleFile(folder / "long48.wav", folder / "streamed.wav", 16000, folder.path()));
    const auto whole = AudioMixer::loadAudioAsFloat32(folder / "long48.wav", folder.path());
    ASSERT_TRUE(whole);
    ASSERT_TRUE(AudioMixer::saveWAV(AudioMixer::resample(whole->samples, 48000, 16000), 16000, folder / "whole.wav"));
    EXPECT_EQ(audiotest::contents(folder / "streamed.wav"), audiotest::contents(folder / "whole.wav"));
    EXPECT_EQ(AudioFileReader::open(folder / "streamed.wav")->frames(), 68800);
}

}  // namespace
