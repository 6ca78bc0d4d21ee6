#include "Audio/FFmpegHelper.h"

#include "StoreTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace storetest;
using namespace std::chrono_literals;

namespace {

fs::path script(const fs::path& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
    return path;
}

std::vector<std::string> converterLeftovers(const fs::path& scratch)
{
    std::vector<std::string> left;
    for (const auto& name : namesIn(scratch)) {
        if (name.starts_with("ffmpeg_")) left.push_back(name);
    }
    return left;
}

TEST(FFmpegHelper, ConversionArgumentsAreExact)
{
    EXPECT_EQ(FFmpegHelper::buildConversionArguments("/tmp/in.mkv", "/tmp/out.wav", 16000),
              (std::vector<std::string>{"-i", "/tmp/in.mkv", "-vn", "-ac", "1", "-ar", "16000", "-f", "wav",
                                        "/tmp/out.wav", "-y", "-loglevel", "error"}));
}

TEST(FFmpegHelper, DiscoveryPrefersTheVariableThenTheFoldersInOrder)
{
    TemporaryFolder folder;
    const fs::path homebrew = folder / "opt-homebrew-bin", local = folder / "usr-local-bin", usr = folder / "usr-bin";
    for (const auto& dir : {homebrew, local, usr}) fs::create_directories(dir);
    const fs::path chosen = script(folder / "my-ffmpeg", "exit 0");
    writeBytes(folder / "not-executable", {});
    const std::vector<fs::path> folders{homebrew, local, folder / "home/.local/bin", usr};

    script(local / "ffmpeg", "exit 0");
    script(usr / "ffmpeg", "exit 0");
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"variable wins", {{"FFMPEG_BINARY", chosen.string()}}, chosen},
        {"missing variable target", {{"FFMPEG_BINARY", (folder / "none").string()}}, local / "ffmpeg"},
        {"not executable", {{"FFMPEG_BINARY", (folder / "not-executable").string()}}, local / "ffmpeg"},
        {"no variable", {}, local / "ffmpeg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FFmpegHelper::findFFmpeg(c.environment, folders), c.expected) << c.name;
    }
    script(homebrew / "ffmpeg", "exit 0");
    EXPECT_EQ(FFmpegHelper::findFFmpeg({{"FFMPEG_BINARY", chosen.string()}}, folders), chosen);
    EXPECT_EQ(FFmpegHelper::findFFmpeg({}, folders), homebrew / "ffmpeg");
    EXPECT_EQ(FFmpegHelper::findFFmpeg({}, {folder / "nothing"}), std::nullopt);
    EXPECT_EQ(FFmpegHelper::searchPaths("/home/ada"),
              (std::vector<fs::path>{"/opt/homebrew/bin", "/usr/local/bin", "/home/ada/.local/bin", "/usr/bin"}));
}

TEST(FFmpegHelper, DebiansFFmpegConvertsContainersTheLibrariesAreNotAskedFor)
{
    TemporaryFolder folder;
    const struct {
        const char* name;
        const char* codec;
    } containers[] = {{"talk.mkv", "flac"}, {"talk.webm", "libopus"}, {"talk.ogg", "libvorbis"}};
    for (const auto& container : containers) {
        SCOPED_TRACE(container.name);
        const fs::path input = folder / container.name;
        ASSERT_EQ(shell("ffmpeg -loglevel error -f lavfi -i sine=frequency=500:duration=2:sample_rate=48000 -ac 2 -c:a " +
                        std::string(container.codec) + " " + quoted(input)),
                  0);
        const auto loaded = FFmpegHelper::convertWith("/usr/bin/ffmpeg", input, folder.path());
        ASSERT_TRUE(loaded) << loaded.error().userMessage();
        EXPECT_EQ(loaded->sampleRate, 16000);
        EXPECT_NEAR(double(loaded->samples.size()), 32000.0, 1600.0);  // codec padding aside, 2 s of mono
        EXPECT_EQ(converterLeftovers(folder.path()), std::vector<std::string>{});
    }
}

TEST(FFmpegHelper, StandInsFailCleanly)
{
    TemporaryFolder folder;
    const fs::path input = toneWav(folder / "in.wav");
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"silent exit 1", "exit 1", ""},
        {"exit 2 with a reason", "echo '  Invalid data found  ' >&2\nexit 2", "Invalid data found"},
        {"says nothing, writes the output, exits 1", "for a; do out=$a; break; done\nexit 1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failed = FFmpegHelper::convertWith(script(folder / "stand-in", c.body), input, folder.path());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, AudioMixerError::Kind::ffmpegFailed);
        EXPECT_EQ(failed.error().text, c.message);
        EXPECT_EQ(failed.error().userMessage(), "ffmpeg failed: " + c.message);
        EXPECT_EQ(converterLeftovers(folder.path()), std::vector<std::string>{});
    }

    // A tool that never ends is terminated at the limit, its children with it.
    const auto started = std::chrono::steady_clock::now();
    const auto hung = FFmpegHelper::convertWith(script(folder / "hang", "sleep 60 &\nsleep 60"), input, folder.path(), 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind, AudioMixerError::Kind::ffmpegFailed);
    EXPECT_EQ(converterLeftovers(folder.path()), std::vector<std::string>{});

    // A tool that cannot start reports the system's reason.
    writeBytes(folder / "not-a-program", {'x'});
    fs::permissions(folder / "not-a-program", fs::perms(0755));
    const auto unstartable = FFmpegHelper::convertWith(folder / "not-a-program", input, folder.path());
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error().operation, "launch");
    EXPECT_NE(unstartable.error().systemError, 0);

    AudioMixerError notFound;
    notFound.kind = AudioMixerError::Kind::ffmpegNotAvailable;
    EXPECT_EQ(notFound.userMessage(), "ffmpeg not found. Install: sudo apt install ffmpeg");
}

TEST(FFmpegHelper, PlaylistsNeverReachTheLibrariesOrTheTool)
{
    TemporaryFolder folder;
    const fs::path marker = folder / "started";
    const fs::path tool = script(folder / "stand-in", "touch " + quoted(marker) + "\nexit 1");
    const fs::path segment = toneWav(folder / "segment.wav");
    std::ofstream(folder / "list.mkv") << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n" << segment.string()
                                       << "\n#EXT-X-ENDLIST\n";
    std::ofstream(folder / "concat.mkv") << "ffconcat version 1.0\nfile '" << segment.string() << "'\n";
    for (const char* name : {"list.mkv", "concat.mkv"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(AudioMixer::isPlaylist(folder / name));
        EXPECT_FALSE(FFmpegHelper::convertWith(tool, folder / name, folder.path()));
        EXPECT_FALSE(AudioMixer::loadAudioFromAVAsset(folder / name));
        EXPECT_FALSE(isReadableAudioFile(folder / name));
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(AudioMixer::isPlaylist(segment));
}

}  // namespace
