#include "Capture/CaptureSessionManifest.h"
#include "Capture/DualSourceRecorder.h"

#include "CaptureTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Source = CaptureEvidence::Source;
using Kind = CaptureEvidence::FailureKind;
using Failure = CaptureEvidence::Failure;
using capturetest::readMono;
using capturetest::tone;

constexpr int recordingRate = 16000;
const std::string sessionStem = "20250301_101500";

// A session folder as a stopped capture leaves it.
struct Session {
    TemporaryFolder folder;
    audiotap::AudioCaptureResult capture;

    Session()
    {
        capture.appAudioFileURL = raw();
        capture.actualSampleRate = recordingRate;
        capture.actualChannels = 1;
    }
    std::filesystem::path raw() const { return folder / (sessionStem + "_app16k_raw.tmp"); }
    std::filesystem::path mic() const { return folder / (sessionStem + "_mic.wav"); }
    std::filesystem::path app() const { return folder / (sessionStem + "_app.wav"); }
    std::filesystem::path mix() const { return folder / (sessionStem + "_mix.wav"); }

    void withApp(std::span<const float> samples, std::size_t extraBytes = 0) { capturetest::writeRaw(raw(), samples, extraBytes); }
    void withMic(std::span<const float> samples)
    {
        capturetest::writeWav(mic(), samples);
        capture.micAudioFileURL = mic();
        capture.micWasRequested = true;
    }
    std::expected<RecordingResult, RecorderError> build(CaptureFormat format = {1, 16000, 16000}, std::string name = sessionStem)
    {
        return DualSourceRecorder::buildRecording(capture, folder.path(), name, captureDistantPast, format);
    }
};

std::vector<float> quantised(std::span<const float> x)
{
    std::vector<float> q(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) q[i] = std::clamp(std::lrintf(x[i] * 32768.0f), -32768L, 32767L) / 32768.0f;
    return q;
}

TEST(RecordingBuild, BothTracksMixedByTheMeasuredDelay)
{
    Session s;
    const auto app = tone(300, 2 * recordingRate, recordingRate, 0.4f);
    const auto mic = tone(700, recordingRate, recordingRate, 0.4f);
    s.withApp(app);
    s.withMic(mic);
    s.capture.micDelay = 0.25;
    s.capture.micDelayWasMeasured = true;

    const auto result = s.build();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->appPath, s.app());
    EXPECT_EQ(result->micPath, s.mic());
    EXPECT_EQ(result->mixPath, s.mix());
    EXPECT_EQ(result->rawAppPath, s.raw());
    EXPECT_EQ(result->micDelay, 0.25);
    EXPECT_EQ(readMono(s.app()), quantised(app));

    // The microphone starts 4,000 samples into the mix; until then the app is averaged with zeros.
    const auto mix = readMono(s.mix());
    ASSERT_EQ(mix.size(), app.size());
    const auto appQ = quantised(app);
    const auto micQ = readMono(s.mic());
    EXPECT_NEAR(mix[100], appQ[100] * 0.5f, 1e-4);
    EXPECT_NEAR(mix[4000 + 123], (appQ[4000 + 123] + micQ[123]) * 0.5f, 1e-4);
    // Past the microphone's end only the app remains, copied unchanged.
    EXPECT_NEAR(mix[recordingRate + 4000 + 5], appQ[recordingRate + 4000 + 5], 1e-4);

    const CaptureEvidence& e = *result->captureEvidence;
    EXPECT_EQ(e.expected, (CaptureEvidence::SourceSet{Source::app, Source::mic}));
    EXPECT_EQ(e.retained, e.expected);
    EXPECT_EQ(e.mixSources, e.expected);
    EXPECT_TRUE(e.failures.empty());
    EXPECT_EQ(e.micDelaySeconds, 0.25);
    EXPECT_EQ(capturetest::mode(s.mix()), 0600u);
    EXPECT_EQ(capturetest::mode(s.app()), 0600u);
}

TEST(RecordingBuild, SingleTrackRecordingsMixTheTrackThatSurvived)
{
    const auto app = tone(300, recordingRate, recordingRate);
    const auto mic = tone(700, recordingRate, recordingRate);
    struct Case {
        const char* name;
        bool appAudio;
        bool micRequested;
        bool micFile;
        CaptureEvidence::SourceSet mixSources;
        std::vector<Failure> failures;
    };
    const Case cases[] = {
        {"no microphone asked for", true, false, false, {Source::app}, {}},
        {"microphone never started", true, true, false, {Source::app}, {{Source::mic, Kind::start, {}, {}}}},
        {"app staging file empty", false, true, true, {Source::mic}, {{Source::app, Kind::invalidAudio, {}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.withApp(c.appAudio ? std::span<const float>(app) : std::span<const float>{});
        if (c.micFile) s.withMic(mic);
        s.capture.micWasRequested = c.micRequested;
        const auto result = s.build();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->captureEvidence->mixSources, c.mixSources);
        EXPECT_EQ(result->captureEvidence->failures, c.failures);
        if (c.appAudio) {
            // The mix is the app track alone, byte for byte.
            EXPECT_EQ(capturetest::contents(s.mix()), capturetest::contents(s.app()));
        } else {
            EXPECT_FALSE(std::filesystem::exists(s.raw()));  // an empty staging file is cleaned up
            EXPECT_FALSE(result->appPath);
            EXPECT_FALSE(result->rawAppPath);
            EXPECT_EQ(readMono(s.mix()), readMono(s.mic()));
        }
    }
}

TEST(RecordingBuild, DamagedTracksAreRecordedInTheEvidence)
{
    const auto app = tone(300, recordingRate, recordingRate);
    const auto mic = tone(700, recordingRate, recordingRate);
    Session partial;
    partial.withApp(app, 2);  // two stray bytes after the last whole frame
    partial.withMic(mic);
    const auto kept = partial.build();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->captureEvidence->failures, (std::vector<Failure>{{Source::app, Kind::invalidAudio, {}, {}}}));
    EXPECT_TRUE(kept->captureEvidence->retained.contains(Source::app));
    EXPECT_EQ(readMono(partial.app()).size(), app.size());

    Session bareHeader;
    bareHeader.withApp(app);
    bareHeader.withMic({});  // 44 bytes: a header and nothing else
    ASSERT_EQ(std::filesystem::file_size(bareHeader.mic()), 44u);
    const auto empty = bareHeader.build();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->captureEvidence->failures, (std::vector<Failure>{{Source::mic, Kind::invalidAudio, {}, {}}}));
    EXPECT_FALSE(empty->micPath);

    Session missing;
    missing.withMic(mic);  // no staging file at all
    const auto lost = missing.build();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->captureEvidence->failures, (std::vector<Failure>{{Source::app, Kind::pathLost, {}, {}}}));

    Session garbled;
    garbled.withApp(app);
    capturetest::writeText(garbled.mic(), std::string(1000, 'x'));
    garbled.capture.micAudioFileURL = garbled.mic();
    garbled.capture.micWasRequested = true;
    const auto unreadable = garbled.build();
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->captureEvidence->failures, (std::vector<Failure>{{Source::mic, Kind::invalidAudio, {}, {}}}));
}

TEST(RecordingBuild, WriterFailuresComeFirstWithTheAppLossSpan)
{
    Session s;
    s.withApp(tone(300, recordingRate, recordingRate));
    s.withMic(tone(700, recordingRate, recordingRate));
    s.capture.captureStartHostSeconds = 100.0;
    s.capture.captureStopHostSeconds = 160.0;
    s.capture.appWriteReport.fail("write", 28);
    s.capture.appWriteReport.firstFailureHostSeconds = 130.0;
    s.capture.micWriteReport.pathLost = true;
    const auto result = s.build();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->captureEvidence->failures,
              (std::vector<Failure>{{Source::app, Kind::write, 30.0, 60.0}, {Source::mic, Kind::pathLost, {}, {}}}));
}

TEST(RecordingBuild, NeitherTrackUsableIsNoAudioDataAndNoMix)
{
    Session s;
    s.withApp({});
    s.capture.micWasRequested = true;
    const auto result = s.build();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RecorderError::Kind::noAudioData);
    EXPECT_FALSE(std::filesystem::exists(s.mix()));
}

TEST(RecordingBuild, StereoStagingAtTheDeviceRateIsDownmixedAndResampled)
{
    Session s;
    const auto left = tone(440, 3 * 48000, 48000, 0.6f);
    std::vector<float> stereo(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = 0.0f;
    }
    s.withApp(stereo);
    s.capture.actualSampleRate = 48000;
    s.capture.actualChannels = 2;
    const auto result = s.build({2, 48000, 16000});
    ASSERT_TRUE(result) << result.error();
    int fileRate = 0;
    const auto app = readMono(s.app(), &fileRate);
    EXPECT_EQ(fileRate, 16000);
    EXPECT_EQ(app.size(), 3u * 16000);
    // A 440 Hz tone at half the amplitude (the silent right channel averaged in).
    const auto expected = tone(440, app.size(), 16000, 0.3f);
    double error = 0;
    for (std::size_t i = 1000; i < app.size() - 1000; ++i) error = std::max(error, double(std::abs(app[i] - expected[i])));
    EXPECT_LT(error, 0.01);
}

TEST(RecordingBuild, TheTapsRateIsCheckedAgainstTheMicrophoneLength)
{
    // Staging data: `stagedRate` frames per second for 5 s; the tap claimed `claimedRate`.
    struct Case {
        const char* name;
        std::int64_t claimedRate;
        int stagedRate;
        double micSeconds;
        std::size_t appSamples;  // after resampling the staging file to 16 kHz
    };
    const Case cases[] = {
        {"claimed 48 kHz, really 16 kHz: overridden", 48000, 16000, 5.0, 5 * 16000},
        {"a difference of exactly 5 % keeps the tap's recordingRate", 42000, 44100, 5.0, std::size_t{5} * 44100 * 16000 / 42000},
        {"a microphone of 3 s never triggers the check", 48000, 16000, 3.0, 5 * 16000 / 3},
        {"the target recordingRate is never checked", 16000, 48000, 5.0, 5 * 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.withApp(tone(200, std::size_t(5 * c.stagedRate), c.stagedRate, 0.3f));
        s.withMic(tone(700, static_cast<std::size_t>(c.micSeconds * recordingRate), recordingRate));
        s.capture.actualSampleRate = c.claimedRate;
        const auto result = s.build();
        ASSERT_TRUE(result) << result.error();
        EXPECT_NEAR(double(readMono(s.app()).size()), double(c.appSamples), 1.0);
    }
}

TEST(RecordingBuild, TheDelayReachesTheMixClampedButIsKeptAsMeasured)
{
    Session s;
    const auto app = tone(300, recordingRate, recordingRate);
    const auto mic = tone(700, recordingRate, recordingRate);
    s.withApp(app);
    s.withMic(mic);
    s.capture.micDelay = 45.0;
    s.capture.micDelayWasMeasured = true;
    const auto result = s.build();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->micDelay, 45.0);
    EXPECT_EQ(result->captureEvidence->micDelaySeconds, 45.0);
    EXPECT_EQ(readMono(s.mix()).size(), 30u * recordingRate + mic.size());
}

TEST(RecordingBuild, MergesWithTheSessionFactsAndWritesTheMixedSourcesBack)
{
    Session s;
    s.withApp(tone(300, recordingRate, recordingRate));
    s.withMic(tone(700, recordingRate, recordingRate));
    CaptureSessionManifest facts;
    facts.sessionID = QUuid::createUuid();
    facts.expected = {Source::app, Source::mic};
    facts.cleanStop = true;
    facts.micWriter = CaptureSessionManifest::Writer{10, {}, {}, {}, "fsync", 5, false};
    facts.micDelaySeconds = 0.5;
    facts.recordingStem = sessionStem;
    ASSERT_TRUE(facts.save(s.folder.path()));

    const auto result = s.build();
    ASSERT_TRUE(result);
    const CaptureEvidence& e = *result->captureEvidence;
    EXPECT_EQ(e.sessionID, facts.sessionID);
    EXPECT_EQ(e.micDelaySeconds, 0.5);  // the facts' measurement is the older one and wins
    EXPECT_EQ(e.failures, (std::vector<Failure>{{Source::mic, Kind::write, {}, {}}}));
    EXPECT_EQ(CaptureSessionManifest::load(s.folder.path())->mixSources, (CaptureEvidence::SourceSet{Source::app, Source::mic}));

    // A facts file of another version is left alone and brings no history.
    Session other;
    other.withApp(tone(300, recordingRate, recordingRate));
    const std::string version2 = R"({"version":2,"sessionID":"6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B","expected":["app"],)"
                                 R"("cleanStop":false,"appSampleRate":16000,"appChannels":1})";
    capturetest::writeText(other.folder / "capture-facts.json", version2);
    const auto plain = other.build();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->captureEvidence->sessionID);
    EXPECT_TRUE(plain->captureEvidence->failures.empty());
    EXPECT_EQ(capturetest::contents(other.folder / "capture-facts.json"), version2);
}

TEST(RecordingBuild, ARepairBuildWritesUnderItsOwnStem)
{
    Session s;
    s.withApp(tone(300, recordingRate, recordingRate));
    const auto result = s.build({1, 16000, 16000}, "repair");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mixPath, s.folder / "repair_mix.wav");
    EXPECT_EQ(result->appPath, s.folder / "repair_app.wav");
}

}  // namespace
