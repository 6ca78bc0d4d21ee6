// Live captions through the real test sound server: a recording of a call played by paplay and
// of the pipe microphone fed in real time, the recorder's live sinks from the coordinator, and
// the speech package's end-of-utterance recogniser on its tiny model set (loud audio reads as
// words, silence after it as an end of utterance).
#include "ASR/EngineController.h"
#include "Capture/DualSourceRecorder.h"
#include "LiveCaptions/LiveTranscriptionCoordinator.h"
#include "LiveCaptionsFakes.h"
#include "LiveCaptionsTestSupport.h"
#include "SoundServerSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace livecaptionstest;
using namespace std::chrono_literals;

TEST(LiveCaptionsWithSoundServer, BothChannelsCaptionARecordingAndTheNextOneStartsClean)
{
    if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    TemporaryFolder data;
    const auto callSpeech = soundtest::speak("the quarterly numbers look better than expected", data / "call.wav", 1.0, 4.0);
    const auto micSpeech = soundtest::speak("I will send the report on friday", data / "mic.wav", 0, 3.0, "en+f3");
    fs::create_directories(data / "models" / "parakeet-eou-streaming");
    fs::copy(fs::path(VOCALBROOK_STREAMING_GRAPHS) / "eou" / "320ms", data / "models" / "parakeet-eou-streaming" / "320ms",
             fs::copy_options::recursive);

    LiveCaptionsState state("Me", "Remote");
    ModelWarmupQueue warmups;
    ScriptedEngine engine;
    LiveTranscriptionCoordinator::Switches switches;
    switches.liveEnabled = [] { return true; };
    switches.engineLanguage = [] { return std::optional<std::string>("en"); };
    const fs::path models = data / "models";
    LiveTranscriptionCoordinator coordinator(
        state, std::move(switches),
        [models](StreamingTranscribingEngine* streaming, LiveCaptionsState& captions, std::optional<std::string> language,
                 std::function<bool()> verbose) {
            LiveTranscriptionController::Parts parts;
            parts.engine = streaming;
            parts.vad = std::make_shared<SilentVAD>();
            parts.captions = &captions;
            parts.speakerMatcher = std::make_shared<DisabledLiveSpeakerMatcher>();
            parts.engineLanguage = std::move(language);
            parts.verboseDiagnostics = std::move(verbose);
            parts.eouSessionFactory = [models] { return std::make_shared<VocalbrookEouRecognizer>(models); };
            return LiveTranscriptionController::make(std::move(parts));
        },
        warmups);
    bool recording = false;
    coordinator.beginPrewarm([&]() -> TranscribingEngine* { return &engine; }, [&] { return recording; });
    ASSERT_TRUE(waitUntil([&] { return coordinator.lastWarmup() && coordinator.lastWarmup()->isFinished(); }));
    ASSERT_EQ(state.activeBackend(), "Parakeet EOU \u00b7 EN");

    std::set<std::pair<LiveCaptionChannel, std::string>> finals;
    std::set<LiveCaptionChannel> partials;
    QObject::connect(&state, &LiveCaptionsState::recentFinalsChanged, [&] {
        for (const auto& line : state.recentFinals()) finals.insert({line.channel, line.speaker});
    });
    QObject::connect(&state, &LiveCaptionsState::hypothesisMicChanged, [&] { partials.insert(LiveCaptionChannel::mic); });
    QObject::connect(&state, &LiveCaptionsState::hypothesisAppChanged, [&] { partials.insert(LiveCaptionChannel::app); });

    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE(take);
        finals.clear();
        partials.clear();
        soundtest::MicFeeder feeder(micSpeech);
        DualSourceRecorder recorder(data / "capture");
        QCoro::waitFor(coordinator.attachSinks(recorder));
        ASSERT_TRUE(recorder.micLiveSink);
        ASSERT_TRUE(recorder.appLiveSink);
        EXPECT_FALSE(state.hasContent()) << "each recording starts clean";
        soundtest::Child call({"paplay", (data / "call.wav").string()});
        RecordingStart request;
        request.primaryPID = call.pid();
        request.micDeviceUID = soundtest::MicFeeder::source();
        ASSERT_TRUE(recorder.start(request));
        recording = true;
        feeder.speakNow();
        // Both utterances end in silence: each channel's end of utterance gives its final line.
        EXPECT_TRUE(waitUntil([&] { return finals.size() == 2; }, 40s));
        EXPECT_EQ(finals, (std::set<std::pair<LiveCaptionChannel, std::string>>{{LiveCaptionChannel::mic, "Me"},
                                                                                {LiveCaptionChannel::app, "Remote"}}));
        EXPECT_EQ(partials, (std::set<LiveCaptionChannel>{LiveCaptionChannel::mic, LiveCaptionChannel::app}));
        ASSERT_TRUE(recorder.discard());
        recording = false;
        QCoro::waitFor(coordinator.flush());
        EXPECT_FALSE(coordinator.controller()->feed(LiveCaptionChannel::mic).isBound());
    }
}
