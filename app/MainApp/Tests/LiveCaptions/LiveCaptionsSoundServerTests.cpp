// Live captions through the real test sound server: a recording of a call played by paplay and
// of the pipe microphone fed in real time, the recorder's live sinks from the coordinator, and
// the speech package's end-of-utterance recogniser on its tiny model set (loud audio reads as
// words, silence after it as an end of utterance). Speakers are matched against saved voices by
// tiny stand-ins of the offline diarization package whose voice print is where the audio's power
// lies: the call's low sound is a saved voice's, the microphone's white noise nobody's.
#include "ASR/EngineController.h"
#include "Capture/DualSourceRecorder.h"
#include "LiveCaptions/LiveTranscriptionCoordinator.h"
#include "LiveCaptionsFakes.h"
#include "LiveCaptionsTestSupport.h"
#include "LiveSpeakerMatcherSupport.h"
#include "OnnxTestModels.h"
#include "SoundServerSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <set>
#include <tuple>

namespace fs = std::filesystem;
using namespace livecaptionstest;
using namespace std::chrono_literals;
namespace vbt = vocalbrook::testing;

namespace {

// Rows of 80 samples; with E the mean square and C the mean square of the step between
// neighbouring samples, the voice print is (max(E - C, 0), max(C - E, 0)) repeated: audio whose
// power lies low (C < E) prints along the first axis, white noise (C = 2E) along the second.
constexpr const char* fbankGraph = R"(fbank (float[1,1,160000] audio) => (float[1,2000,80] fbank_features) {
    shape = Constant <value = int64[3] {1, 2000, 80}> ()
    fbank_features = Reshape (audio, shape)
}
)";
constexpr const char* fbankDescription = R"({
  "inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "fbank_features", "type": "multiArray", "dataType": "float32", "shape": [1, 2000, 80]}]
})";
constexpr const char* embeddingGraph = R"(embedding (float[1,2000,80] fbank_features, float[1,589] weights) => (float[1,256] embedding) {
    squared = Mul (fbank_features, fbank_features)
    energy = ReduceMean <axes = [1, 2], keepdims = 0> (squared)
    one = Constant <value = int64[1] {1}> ()
    eighty = Constant <value = int64[1] {80}> ()
    zero = Constant <value = int64[1] {0}> ()
    seventyNine = Constant <value = int64[1] {79}> ()
    columns = Constant <value = int64[1] {2}> ()
    later = Slice (fbank_features, one, eighty, columns)
    earlier = Slice (fbank_features, zero, seventyNine, columns)
    step = Sub (later, earlier)
    stepSquared = Mul (step, step)
    change = ReduceMean <axes = [1, 2], keepdims = 0> (stepSquared)
    lowering = Sub (energy, change)
    raising = Sub (change, energy)
    low = Relu (lowering)
    high = Relu (raising)
    pair = Concat <axis = 0> (low, high)
    rowShape = Constant <value = int64[2] {1, 2}> ()
    row = Reshape (pair, rowShape)
    repeats = Constant <value = int64[2] {1, 128}> ()
    embedding = Tile (row, repeats)
}
)";
constexpr const char* embeddingDescription = R"({
  "inputs": [{"name": "fbank_features", "type": "multiArray", "dataType": "float32", "shape": [1, 2000, 80]},
             {"name": "weights", "type": "multiArray", "dataType": "float32", "shape": [1, 589]}],
  "outputs": [{"name": "embedding", "type": "multiArray", "dataType": "float32", "shape": [1, 256]}]
})";
constexpr const char* segmentationGraph = R"(segmentation (float[1,1,160000] audio) => (float[1,589,7] segments) {
    dims = Constant <value = int64[3] {1, 589, 7}> ()
    segments = ConstantOfShape (dims)
}
)";
constexpr const char* segmentationDescription = R"({
  "inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "segments", "type": "multiArray", "dataType": "float32", "shape": [1, 589, 7]}]
})";

// 16 kHz audio between silences: the recogniser reads broadband noise as words. The call is
// a low tone over soft noise, the microphone white noise.
std::vector<float> sound(bool low, double lead, double length, double tail)
{
    std::mt19937 generator(low ? 3 : 5);
    std::normal_distribution<float> noise(0.0f, low ? 0.15f : 0.25f);
    std::vector<float> samples(std::size_t(lead * 16000), 0.0f);
    for (std::size_t i = 0; i < std::size_t(length * 16000); ++i) {
        const float tone = low ? 0.5f * float(std::sin(2.0 * std::numbers::pi * double(i) / 80.0)) : 0.0f;
        samples.push_back(std::clamp(tone + noise(generator), -1.0f, 1.0f));
    }
    samples.resize(samples.size() + std::size_t(tail * 16000), 0.0f);
    return samples;
}

// The voice print of audio whose power lies low.
std::vector<float> lowPrint()
{
    std::vector<float> print;
    for (int i = 0; i < 128; ++i) print.insert(print.end(), {1.0f, 0.0f});
    return print;
}

void writeWav(const fs::path& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    const auto put = [&out](std::uint32_t value, int bytes) { out.write(reinterpret_cast<const char*>(&value), bytes); };
    const auto dataBytes = std::uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    put(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    out.write("data", 4);
    put(dataBytes, 4);
    for (const float sample : samples) put(std::uint32_t(std::uint16_t(std::int16_t(std::lround(sample * 32767.0f)))), 2);
}

}  // namespace

TEST(LiveCaptionsWithSoundServer, BothChannelsCaptionARecordingTheCallNamedAfterASavedVoiceAndTheNextOneStartsClean)
{
    if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    TemporaryFolder data;
    writeWav(data / "call.wav", sound(true, 1.0, 1.5, 4.0));
    const auto micSpeech = sound(false, 0, 1.2, 3.0);
    auto runtime = std::make_shared<PackageRuntime>();
    runtime->folder = data / "diarization";
    for (const auto& [name, graph, description] :
         {std::tuple{"Segmentation.mlmodelc", segmentationGraph, segmentationDescription},
          std::tuple{"FBank.mlmodelc", fbankGraph, fbankDescription},
          std::tuple{"Embedding.mlmodelc", embeddingGraph, embeddingDescription}}) {
        vbt::writeCompiledModel(runtime->folder / "pkg", name, graph, description);
        runtime->artifacts.push_back(std::string("pkg/") + name + "/model.onnx");
    }
    auto voices = std::make_shared<MemoryVoices>();
    StoredSpeaker dana;
    dana.name = "Dana";
    dana.embeddings = {lowPrint()};
    dana.centroid = lowPrint();
    dana.centroidSampleCount = 1;
    voices->speakers.push_back(dana);
    auto speakers = std::make_shared<SpeakerMatcher>(voices, SpeakerMatcher::defaultThreshold,
                                                     SpeakerMatcher::defaultConfidenceMargin, VoicePseudonymizer::random());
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
        [models, runtime, speakers](StreamingTranscribingEngine* streaming, LiveCaptionsState& captions, std::optional<std::string> language,
                 std::function<bool()> verbose) {
            LiveTranscriptionController::Parts parts;
            parts.engine = streaming;
            parts.vad = std::make_shared<SilentVAD>();
            parts.captions = &captions;
            parts.speakerMatcher = LiveSpeakerMatcher::make(speakers, runtime, [] { return std::nullopt; }, [](std::int64_t) { });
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
        // Both utterances end in silence: each channel's end of utterance gives its final line,
        // the call's named after the saved voice it matches.
        EXPECT_TRUE(waitUntil([&] { return finals.size() == 2; }, 40s));
        EXPECT_EQ(finals, (std::set<std::pair<LiveCaptionChannel, std::string>>{{LiveCaptionChannel::mic, "Me"},
                                                                                {LiveCaptionChannel::app, "Dana"}}));
        EXPECT_EQ(partials, (std::set<LiveCaptionChannel>{LiveCaptionChannel::mic, LiveCaptionChannel::app}));
        ASSERT_TRUE(recorder.discard());
        recording = false;
        QCoro::waitFor(coordinator.flush());
        EXPECT_FALSE(coordinator.controller()->feed(LiveCaptionChannel::mic).isBound());
    }
}
