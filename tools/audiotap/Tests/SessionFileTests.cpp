// The capture session's file handling that needs no sound server: identity checks, recovery of
// lost paths, and what start and stop do without a capture.
#include "AppAudioCapture.h"
#include "AudioCaptureSession.h"
#include "AudioTapTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace audiotap {
namespace {

using testing::TempFolder;

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(int fd, std::string_view text) { ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

struct OpenFile {
    std::filesystem::path path;
    int fd = -1;
    OpenFile(const std::filesystem::path& p, std::string_view text) : path(p) {
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        writeAll(fd, text);
    }
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(AudioCaptureSession, SameFileTellsTheOpenFileFromWhatNowSitsAtThePath) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        bool same;
    };
    const Case cases[] = {
        {"untouched", [](const auto&) {}, true},
        {"deleted", [](const auto& p) { std::filesystem::remove(p); }, false},
        {"moved away", [](const auto& p) { std::filesystem::rename(p, p.string() + ".moved"); }, false},
        {"replaced", [](const auto& p) {
             std::filesystem::remove(p);
             std::ofstream(p) << "other";
         }, false},
        {"symbolic link to the same file", [](const auto& p) {
             std::filesystem::rename(p, p.string() + ".real");
             std::filesystem::create_symlink(p.string() + ".real", p);
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        OpenFile file(folder / "staging.raw", "audio");
        c.change(file.path);
        EXPECT_EQ(AudioCaptureSession::sameFile(file.fd, file.path), c.same);
    }
}

TEST(AudioCaptureSession, RecoverPathIfNeeded) {
    const std::regex recoveredName("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.app\\.raw");
    const std::regex markerName("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.unavailable");

    {
        SCOPED_TRACE("no descriptor");
        EXPECT_EQ(AudioCaptureSession::recoverPathIfNeeded("/rec/a.raw", -1, ".app.raw", false), "/rec/a.raw");
        const auto marker = AudioCaptureSession::recoverPathIfNeeded("/rec/a.raw", -1, ".app.raw", true);
        EXPECT_EQ(marker.parent_path(), "/rec");
        EXPECT_TRUE(std::regex_match(marker.filename().string(), markerName));
    }
    {
        SCOPED_TRACE("path intact");
        TempFolder folder;
        OpenFile file(folder / "a.raw", "audio");
        EXPECT_EQ(AudioCaptureSession::recoverPathIfNeeded(file.path, file.fd, ".app.raw", false), file.path);
    }
    {
        SCOPED_TRACE("deleted while recording: every byte, also those written after, is copied out");
        TempFolder folder;
        OpenFile file(folder / "a.raw", "before ");
        std::filesystem::remove(file.path);
        writeAll(file.fd, "after");
        const auto recovered = AudioCaptureSession::recoverPathIfNeeded(file.path, file.fd, ".app.raw", true);
        EXPECT_EQ(recovered.parent_path(), folder.path());
        EXPECT_TRUE(std::regex_match(recovered.filename().string(), recoveredName));
        EXPECT_EQ(contentsOf(recovered), "before after");
    }
    {
        SCOPED_TRACE("lost, then back at its path: the copy still comes from the descriptor");
        TempFolder folder;
        OpenFile file(folder / "a.raw", "audio");
        std::filesystem::rename(file.path, folder / "elsewhere");
        std::filesystem::rename(folder / "elsewhere", file.path);
        const auto recovered = AudioCaptureSession::recoverPathIfNeeded(file.path, file.fd, ".app.raw", true);
        EXPECT_NE(recovered, file.path);
        EXPECT_EQ(contentsOf(recovered), "audio");
    }
    {
        SCOPED_TRACE("replaced: the replacement is left alone");
        TempFolder folder;
        OpenFile file(folder / "a.raw", "audio");
        std::filesystem::remove(file.path);
        std::ofstream(file.path) << "replacement";
        const auto recovered = AudioCaptureSession::recoverPathIfNeeded(file.path, file.fd, ".app.raw", false);
        EXPECT_EQ(contentsOf(recovered), "audio");
        EXPECT_EQ(contentsOf(file.path), "replacement");
    }
    {
        SCOPED_TRACE("the folder is gone: the audio cannot be copied out");
        TempFolder outer;
        const auto inner = outer / "session";
        std::filesystem::create_directory(inner);
        OpenFile file(inner / "a.raw", "audio");
        std::filesystem::remove_all(inner);
        const auto marker = AudioCaptureSession::recoverPathIfNeeded(file.path, file.fd, ".app.raw", true);
        EXPECT_TRUE(std::regex_match(marker.filename().string(), markerName));
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST(AudioCaptureSession, StopWithoutStartGivesTheFallbacksAndRetargetIsRefused) {
    TempFolder folder;
    AudioCaptureSession::Options options;
    options.pids = {getpid()};
    options.appOutputURL = folder / "x_app16k_raw.tmp";
    options.micOutputURL = folder / "x_mic.wav";
    AudioCaptureSession session(options);

    const auto retarget = session.retargetAppAudio({getpid()});
    ASSERT_FALSE(retarget);
    EXPECT_EQ(retarget.error().kind, AudioTapError::Kind::notCapturing);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const AudioCaptureResult result = session.stop();
        EXPECT_EQ(result.appAudioFileURL, options.appOutputURL);
        EXPECT_EQ(result.actualSampleRate, 48000);
        EXPECT_EQ(result.actualChannels, 2);
        EXPECT_EQ(result.appWriteReport, CaptureWriteReport{});
        EXPECT_EQ(result.micWriteReport, CaptureWriteReport{});
        EXPECT_FALSE(result.micAudioFileURL);
        EXPECT_TRUE(result.micWasRequested);
        EXPECT_FALSE(result.micDelayWasMeasured);
        EXPECT_FALSE(result.captureStartHostSeconds);
        EXPECT_TRUE(result.captureStopHostSeconds);
    }
    EXPECT_FALSE(std::filesystem::exists(options.appOutputURL));
}

TEST(AudioCaptureSession, StartRefusesAStagingFileThatAlreadyExists) {
    TempFolder folder;
    const auto staging = folder / "x_app16k_raw.tmp";
    std::ofstream(staging) << "earlier recording";
    AudioCaptureSession::Options options;
    options.pids = {getpid()};
    options.appOutputURL = staging;
    AudioCaptureSession session(options);
    const auto started = session.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, AudioTapError::Kind::system);
    EXPECT_EQ(started.error().code, EEXIST);
    EXPECT_EQ(contentsOf(staging), "earlier recording");
}

TEST(AppAudioCapture, TranslatePIDsKeepsRunningProcessesAndFailsWhenNoneRuns) {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);

    const int32_t mixed[] = {gone, getpid()};
    const auto translated = AppAudioCapture::translatePIDs(mixed);
    ASSERT_TRUE(translated);
    ASSERT_EQ(translated->size(), 1u);
    EXPECT_EQ(translated->front().pid, getpid());

    const int32_t none[] = {gone, gone, gone};
    const auto failed = AppAudioCapture::translatePIDs(none);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().userMessage(), "Failed to translate any of 3 PIDs to audio objects");
    EXPECT_EQ(failed.error().code, -1);
    EXPECT_EQ(AppAudioCapture::translatePIDs({}).error().userMessage(), "Failed to translate any of 0 PIDs to audio objects");
}

TEST(NewUUIDText, IsUpperCaseVersionFour) {
    const std::regex pattern("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string a = newUUIDText();
    EXPECT_TRUE(std::regex_match(a, pattern)) << a;
    EXPECT_NE(a, newUUIDText());
}

}  // namespace
}  // namespace audiotap
