#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Capture/DualSourceRecorder.h"

#include "CaptureTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;
using Source = CaptureEvidence::Source;
using capturetest::contents;
using capturetest::readMono;
using capturetest::tone;

constexpr int rate = 16000;
const std::string stem = "20250301_101500";

// A capture folder holding one session folder as a crash left it.
struct Crash {
    TemporaryFolder capture;
    std::filesystem::path session = capture / "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

    Crash() { std::filesystem::create_directory(session); }
    std::filesystem::path file(std::string_view suffix) const { return session / (stem + std::string(suffix)); }

    void raw(std::size_t samples = rate) { capturetest::writeRaw(file("_app16k_raw.tmp"), tone(300, samples, rate)); }
    void unfinishedMic(std::size_t samples = rate) { capturetest::writeUnfinishedWav(file("_mic.wav"), tone(700, samples, rate)); }
    void wav(std::string_view suffix, double hz, std::size_t samples = rate) { capturetest::writeWav(file(suffix), tone(hz, samples, rate)); }
    void facts(std::optional<CaptureEvidence::SourceSet> mixSources = std::nullopt, bool withMic = true)
    {
        CaptureSessionManifest manifest;
        manifest.sessionID = QUuid::fromString(QString::fromStdString(session.filename().string()));
        manifest.expected = withMic ? CaptureEvidence::SourceSet{Source::app, Source::mic} : CaptureEvidence::SourceSet{Source::app};
        manifest.recordingStem = stem;
        manifest.mixSources = mixSources;
        ASSERT_TRUE(manifest.save(session));
    }
    void age(std::chrono::seconds by)
    {
        for (const auto& entry : std::filesystem::directory_iterator(session)) capturetest::setAge(entry.path(), by);
    }
    int recover(std::chrono::seconds minAge = 30s) { return DualSourceRecorder::recoverCrashedRecordings(capture.path(), minAge); }
    std::optional<CaptureEvidence::SourceSet> mixSources() const
    {
        const auto manifest = CaptureSessionManifest::load(session);
        return manifest ? manifest->mixSources : std::nullopt;
    }
};

TEST(CrashRecovery, RebuildsEveryTrackFromTheStagingFileAndTheUnfinishedMicrophone)
{
    Crash crash;
    crash.raw(2 * rate);
    crash.unfinishedMic(rate);
    crash.facts();
    crash.age(1h);

    EXPECT_EQ(crash.recover(), 1);
    EXPECT_EQ(readMono(crash.file("_app.wav")).size(), 2u * rate);
    EXPECT_EQ(readMono(crash.file("_mic.wav")).size(), 1u * rate);  // its header was repaired
    EXPECT_EQ(readMono(crash.file("_mix.wav")).size(), 2u * rate);
    EXPECT_EQ(crash.mixSources(), (CaptureEvidence::SourceSet{Source::app, Source::mic}));

    EXPECT_EQ(crash.recover(), 0);  // the next launch finds the mix complete
}

TEST(CrashRecovery, LeavesFreshFilesAndLiveRecordingsAlone)
{
    {
        SCOPED_TRACE("modified 10 s ago");
        Crash crash;
        crash.raw();
        crash.unfinishedMic();
        crash.facts();
        crash.age(10s);
        EXPECT_EQ(crash.recover(30s), 0);
        EXPECT_FALSE(std::filesystem::exists(crash.file("_mix.wav")));
    }
    {
        SCOPED_TRACE("held by a live recorder");
        Crash crash;
        crash.raw();
        crash.unfinishedMic();
        crash.facts();
        crash.age(1h);
        const auto live = CaptureSessionLease::claim(crash.session);
        ASSERT_TRUE(live);
        EXPECT_EQ(crash.recover(), 0);
        EXPECT_FALSE(std::filesystem::exists(crash.file("_mix.wav")));
        EXPECT_TRUE(readMono(crash.file("_mic.wav")).empty());  // not even repaired
    }
}

TEST(CrashRecovery, RebuildsTheMixFromWhicheverWavsAreReadable)
{
    struct Case {
        const char* name;
        bool appWav;
        bool micWav;
        CaptureEvidence::SourceSet mixSources;
        const char* copyOf;  // the mix is a byte copy of this track, or mixed when none
    };
    const Case cases[] = {
        {"app and microphone", true, true, {Source::app, Source::mic}, nullptr},
        {"app only", true, false, {Source::app}, "_app.wav"},
        {"microphone only", false, true, {Source::mic}, "_mic.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Crash crash;
        if (c.appWav) crash.wav("_app.wav", 300, 2 * rate);
        if (c.micWav) {
            crash.wav("_mic.wav", 700, rate);
        } else {
            capturetest::writeText(crash.file("_mic.wav"), "not audio");
        }
        crash.facts();
        crash.age(1h);
        EXPECT_EQ(crash.recover(), 1);
        EXPECT_EQ(crash.mixSources(), c.mixSources);
        if (c.copyOf) {
            EXPECT_EQ(contents(crash.file("_mix.wav")), contents(crash.file(c.copyOf)));
        } else {
            const auto app = readMono(crash.file("_app.wav"));
            const auto mic = readMono(crash.file("_mic.wav"));
            const auto mix = readMono(crash.file("_mix.wav"));
            ASSERT_EQ(mix.size(), app.size());
            EXPECT_NEAR(mix[10], (app[10] + mic[10]) * 0.5f, 1e-4);
        }
        for (const auto& entry : std::filesystem::directory_iterator(crash.session))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".recovered-"));
    }
}

TEST(CrashRecovery, AReadableMixIsKeptWhenNothingCouldImproveIt)
{
    struct Case {
        const char* name;
        std::function<void(Crash&)> arrange;
        bool rebuilt;
    };
    const Case cases[] = {
        {"facts say the mix has the app",
         [](Crash& c) {
             c.raw();
             c.facts(CaptureEvidence::SourceSet{Source::app});
         },
         false},
        {"no raw file and no app WAV, even with a microphone",
         [](Crash& c) {
             c.wav("_mic.wav", 700);
             c.facts();
         },
         false},
        {"the mix holds the only copy of the microphone",
         [](Crash& c) {
             c.raw();
             capturetest::writeText(c.file("_mic.wav"), "not audio");
             c.facts(CaptureEvidence::SourceSet{Source::mic});
         },
         false},
        {"no facts, but a raw file to improve it from", [](Crash& c) { c.raw(2 * rate); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Crash crash;
        crash.wav("_mix.wav", 1000, rate / 2);
        c.arrange(crash);
        crash.age(1h);
        const std::string before = contents(crash.file("_mix.wav"));
        EXPECT_EQ(crash.recover(), c.rebuilt ? 1 : 0);
        EXPECT_EQ(contents(crash.file("_mix.wav")) != before, c.rebuilt);
    }
}

TEST(CrashRecovery, CandidateStems)
{
    EXPECT_EQ(DualSourceRecorder::crashedRecordingStems({"b_app16k_raw.tmp", "a_app16k_raw.tmp.sealed", "b_app16k_raw.tmp",
                                                         "c_app16k_raw.tmp", "c_app.wav", "d_app16k_raw.tmp",
                                                         "d_app.wav.sealed", "e_mix.wav"}),
              (std::vector<std::string>{"b", "a", "d"}));

    // A stem whose only file is a sealed staging file is a candidate with nothing readable.
    Crash sealed;
    capturetest::writeText(sealed.file("_app16k_raw.tmp.sealed"), "sealed bytes");
    sealed.age(1h);
    EXPECT_EQ(sealed.recover(), 0);
    EXPECT_FALSE(std::filesystem::exists(sealed.file("_mix.wav")));
}

TEST(CrashRecovery, AFactsFileOfAnotherVersionCountsAsNone)
{
    Crash crash;
    crash.raw();
    capturetest::writeText(crash.session / "capture-facts.json",
                           R"({"version":2,"sessionID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","expected":["app"],)"
                           R"("cleanStop":false,"appSampleRate":48000,"appChannels":2,"recordingStem":"x"})");
    crash.age(1h);
    EXPECT_EQ(crash.recover(), 1);  // by the stem of the staging file, at 16 kHz mono
    EXPECT_EQ(readMono(crash.file("_app.wav")).size(), 1u * rate);
}

TEST(CrashRecovery, TwoStemsOfTheCaptureFolderItself)
{
    TemporaryFolder capture;
    capturetest::writeRaw(capture / "20250101_090000_app16k_raw.tmp", tone(300, rate, rate));
    capturetest::writeRaw(capture / "20250101_080000_app16k_raw.tmp", tone(300, rate, rate));
    for (const auto& entry : std::filesystem::directory_iterator(capture.path())) capturetest::setAge(entry.path(), 1h);
    EXPECT_EQ(DualSourceRecorder::recoverCrashedRecordings(capture.path(), 30s), 2);
    EXPECT_TRUE(std::filesystem::exists(capture / "20250101_080000_mix.wav"));
    EXPECT_TRUE(std::filesystem::exists(capture / "20250101_090000_mix.wav"));
}

TEST(CrashRecovery, AFailedRecoveryLeavesNoTemporaryMix)
{
    Crash crash;
    crash.wav("_app.wav", 300, 4 * rate);
    crash.wav("_mic.wav", 700, 4 * rate);
    crash.facts();
    crash.age(1h);

    // Files may grow to 64 KiB only: writing the mix fails part-way.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int recovered = crash.recover();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(recovered, 0);
    EXPECT_FALSE(std::filesystem::exists(crash.file("_mix.wav")));
    for (const auto& entry : std::filesystem::directory_iterator(crash.session))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".recovered-")) << entry.path();
}

}  // namespace
