// The recorder's behaviour that needs no sound server: refusals while idle, a capture that cannot
// start, the stem, the error texts and the application's processes.
#include "Capture/CaptureSessionLease.h"
#include "Capture/DualSourceRecorder.h"

#include "FileModes.h"
#include "TemporaryFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t deadProcess()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(DualSourceRecorder, AnIdleRecorderRefusesStopRetargetAndDiscard)
{
    TemporaryFolder data;
    DualSourceRecorder recorder(data / "capture");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.recordingStartDate(), captureDistantPast);
    EXPECT_EQ(recorder.micLevelDBFS(), -120.0);
    EXPECT_EQ(recorder.appLevelDBFS(), -120.0);
    EXPECT_FALSE(recorder.appWriteReport());
    EXPECT_FALSE(recorder.micWriteReport());

    EXPECT_EQ(recorder.stop().error().kind, RecorderError::Kind::notRecording);
    EXPECT_EQ(recorder.retarget({1, {}}).error().kind, RecorderError::Kind::notRecording);
    EXPECT_EQ(recorder.discard().error().kind, RecorderError::Kind::notRecording);
    EXPECT_TRUE(RecorderError::notRecording().isRefusal());
    recorder.persistCaptureProgress();  // does nothing, fails nothing
    EXPECT_FALSE(std::filesystem::exists(data / "capture"));
}

TEST(DualSourceRecorder, ACaptureThatCannotStartLeavesTheRecorderIdleAndNoFolderBehind)
{
    const UmaskGuard permissive(022);
    TemporaryFolder data;
    DualSourceRecorder recorder(data / "capture");
    QSignalSpy recording(&recorder, &DualSourceRecorder::isRecordingChanged);
    RecordingStart request;
    request.primaryPID = deadProcess();  // no such process to record
    request.noMic = true;
    const auto started = recorder.start(request);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, RecorderError::Kind::capture);
    ASSERT_TRUE(started.error().capture);  // no such process, or no sound server to ask
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recording.count(), 0);
    // The capture folder was made; the session folder was released and, holding nothing, removed.
    ASSERT_TRUE(std::filesystem::exists(data / "capture"));
    EXPECT_TRUE(std::filesystem::is_empty(data / "capture"));
    EXPECT_EQ(permissionBits(data / "capture"), 0700U) << "owner-only whatever the umask";
}

TEST(DualSourceRecorder, StemIsTheLocalStartTimeWithSeconds)
{
    const CaptureDate date{std::chrono::sys_days{std::chrono::year{2025} / 3 / 9} + std::chrono::hours{7} +
                           std::chrono::minutes{5} + std::chrono::seconds{9} + std::chrono::milliseconds{999}};
    const char* savedTZ = std::getenv("TZ");
    const std::string saved = savedTZ ? savedTZ : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(DualSourceRecorder::recordingStem(date), "20250309_070509");
    ::setenv("TZ", "Asia/Kolkata", 1);  // +05:30
    ::tzset();
    EXPECT_EQ(DualSourceRecorder::recordingStem(date), "20250309_123509");
    if (savedTZ) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(DualSourceRecorder, ErrorTexts)
{
    EXPECT_EQ(RecorderError::permissionDenied("Microphone access is off.").userMessage(),
              "Permission problem: Microphone access is off.");
    EXPECT_EQ(RecorderError::notRecording().userMessage(), "Not currently recording");
    EXPECT_EQ(RecorderError::noAudioData().userMessage(), "No audio data recorded");
    EXPECT_EQ(UnusableCapture{}.userMessage(), "No audio data recorded");
    EXPECT_EQ(RecorderError::unusableCaptureError(UnusableCapture{}).userMessage(), "No audio data recorded");
}

TEST(DualSourceRecorder, AnUnusableCaptureSaysWhichWritersFailed)
{
    using Source = CaptureEvidence::Source;
    using Kind = CaptureEvidence::FailureKind;
    const CaptureDate started{std::chrono::sys_days{std::chrono::year{2025} / 1 / 2}};
    audiotap::CaptureWriteReport nothing;
    audiotap::CaptureWriteReport failedWrite;
    failedWrite.fail("write", 28);
    audiotap::CaptureWriteReport codeOnly;
    codeOnly.failureCode = 5;
    audiotap::CaptureWriteReport lost;
    lost.pathLost = true;

    struct Case {
        const char* name;
        bool micRequested;
        audiotap::CaptureWriteReport app;
        audiotap::CaptureWriteReport mic;
        std::vector<CaptureEvidence::Failure> failures;
    };
    const Case cases[] = {
        {"nothing reported, no microphone", false, nothing, nothing, {{Source::app, Kind::invalidAudio, {}, {}}}},
        {"a failed write and a lost path", true, failedWrite, lost,
         {{Source::app, Kind::write, {}, {}}, {Source::mic, Kind::write, {}, {}}}},
        {"a failure code alone", true, codeOnly, nothing,
         {{Source::app, Kind::write, {}, {}}, {Source::mic, Kind::invalidAudio, {}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audiotap::AudioCaptureResult capture;
        capture.micWasRequested = c.micRequested;
        capture.appWriteReport = c.app;
        capture.micWriteReport = c.mic;
        const UnusableCapture unusable = DualSourceRecorder::unusableCapture(capture, started);
        EXPECT_EQ(unusable.startedAt, started);
        EXPECT_EQ(unusable.evidence.version, 2);
        EXPECT_EQ(unusable.evidence.expected.contains(Source::mic), c.micRequested);
        EXPECT_TRUE(unusable.evidence.retained.empty());
        EXPECT_FALSE(unusable.evidence.mixSources);
        EXPECT_FALSE(unusable.evidence.sessionID);
        EXPECT_EQ(unusable.evidence.failures, c.failures);
    }
}

TEST(DualSourceRecorder, TapPIDsOfAProgramWithoutAFolderOfItsOwnAreJustItself)
{
    // The test runs from the build tree, a folder of its own; a shell runs from a shared bin folder.
    const pid_t self = ::getpid();
    const auto ours = DualSourceRecorder::resolveTapPIDs(self);
    ASSERT_FALSE(ours.empty());
    EXPECT_NE(std::find(ours.begin(), ours.end(), self), ours.end());

    const pid_t shell = ::fork();
    if (shell == 0) {
        ::execl("/bin/sleep", "sleep", "5", nullptr);
        ::_exit(127);
    }
    // Until the child has run exec it is still this test, in the build tree; a busy machine can
    // hold it there well past any fixed pause.
    std::error_code ignored;
    const auto exe = std::filesystem::path("/proc") / std::to_string(shell) / "exe";
    for (int tries = 0; tries < 3000 && std::filesystem::read_symlink(exe, ignored).filename() != "sleep"; ++tries) {
        ::usleep(10000);
    }
    ASSERT_EQ(std::filesystem::read_symlink(exe, ignored).filename(), "sleep");
    EXPECT_EQ(DualSourceRecorder::resolveTapPIDs(shell), std::vector<std::int32_t>{shell});
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    const pid_t gone = deadProcess();
    EXPECT_EQ(DualSourceRecorder::resolveTapPIDs(gone), std::vector<std::int32_t>{gone});
}

}  // namespace
