// The controller's strategies and labels, caption events from the sinks to the state, the channel
// feed's bound, and the coordinator's switches, over scripted recognisers.
#include "ASR/EngineController.h"
#include "Capture/DualSourceRecorder.h"
#include "LiveCaptions/LiveTranscriptionCoordinator.h"
#include "LiveCaptionsFakes.h"
#include "LiveCaptionsTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <thread>

using namespace livecaptionstest;
using Event = StreamingTranscriber::Event;

namespace {

// Builds controllers over scripted recognisers and records what it made.
struct ControllerBench {
    std::vector<std::shared_ptr<ScriptedEou>> eous;
    std::vector<std::string> nemotronLanguages;
    bool failFirstEou = false;
    bool failNemotron = false;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<NamingMatcher> matcher = std::make_shared<NamingMatcher>();
    std::function<void(ScriptedEou&, std::size_t)> scriptEou;  // index 0: mic, 1: app

    LiveTranscriptionController::Parts parts(LiveCaptionsState& state, std::optional<std::string> language, bool withEngine)
    {
        LiveTranscriptionController::Parts parts;
        parts.engine = withEngine ? engine.get() : nullptr;
        parts.vad = std::make_shared<SilentVAD>();
        parts.captions = &state;
        parts.speakerMatcher = matcher;
        parts.engineLanguage = std::move(language);
        parts.verboseDiagnostics = [] { return true; };
        parts.eouSessionFactory = [this]() -> std::shared_ptr<EouStreamingAsrManaging> {
            auto eou = std::make_shared<ScriptedEou>();
            eou->failLoad = failFirstEou && eous.empty();
            if (scriptEou) scriptEou(*eou, eous.size());
            eous.push_back(eou);
            return eou;
        };
        parts.nemotronPipelineFactory = [this](std::string language, std::shared_ptr<BrookVAD>, LiveTranscriptionController::SinkMaker makeSink)
            -> QCoro::Task<std::expected<LiveTranscriptionController::PipelinePair, CaptionRecognitionError>> {
            nemotronLanguages.push_back(language);
            if (failNemotron) co_return std::unexpected(CaptionRecognitionError{"no multilingual models"});
            LiveTranscriptionController::PipelinePair pair;
            pair.mic = std::make_shared<NemotronStreamingCaptionSession>(std::make_shared<ScriptedNemotron>(),
                                                                         std::make_shared<ScriptedBoundaries>(), "mic",
                                                                         makeSink(LiveCaptionChannel::mic));
            pair.app = std::make_shared<NemotronStreamingCaptionSession>(std::make_shared<ScriptedNemotron>(),
                                                                         std::make_shared<ScriptedBoundaries>(), "app",
                                                                         makeSink(LiveCaptionChannel::app));
            co_return pair;
        };
        return parts;
    }
};

}  // namespace

TEST(LiveTranscriptionController, TheLanguageChoosesTheStrategyAndItsLabel)
{
    const struct {
        const char* name;
        std::optional<std::string> language;
        bool engine;
        bool failFirstEou;
        bool failNemotron;
        std::optional<std::string> label;
        std::size_t eousMade;
        bool streaming;
    } cases[] = {
        {"english", "en", true, false, false, "Parakeet EOU \u00b7 EN", 2, true},
        {"german", "de", true, false, false, "Nemotron \u00b7 DE", 0, true},
        {"upper-case EN is not English", "EN", true, false, false, "Nemotron \u00b7 EN", 0, true},
        {"the microphone model fails", "en", true, true, false, "Re-transcribe \u00b7 EN", 1, false},
        {"multilingual fails without an engine", "de", false, false, true, std::nullopt, 0, false},
        {"no language", std::nullopt, true, false, false, "Re-transcribe", 0, false},
        {"no language, no engine", std::nullopt, false, false, false, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveCaptionsState state("Me", "Remote");
        ControllerBench bench;
        bench.failFirstEou = c.failFirstEou;
        bench.failNemotron = c.failNemotron;
        auto controller = LiveTranscriptionController::make(bench.parts(state, c.language, c.engine));
        QCoro::waitFor(controller->prepare());
        EXPECT_EQ(state.activeBackend(), c.label);
        EXPECT_EQ(bench.eous.size(), c.eousMade);
        EXPECT_EQ(controller->usingStreamingSession(), c.streaming);
        EXPECT_TRUE(controller->strategyResolved());
        EXPECT_EQ(bench.matcher->prepares, 1);
        EXPECT_EQ(controller->hasPipelines(), c.label.has_value());
        EXPECT_EQ(controller->feed(LiveCaptionChannel::app).isBound(), c.label.has_value());
    }
    EXPECT_EQ(LiveCaptionsGate::strategy(std::string("EN"), false), LiveCaptionStrategy::multilingualStreaming);
}

TEST(LiveTranscriptionController, CaptionsFlowFromTheSinksToTheStateAndTheNextRecordingStartsClean)
{
    LiveCaptionsState state("Me", "Remote");
    ControllerBench bench;
    bench.matcher->name = std::nullopt;
    // The microphone's recogniser: a partial, then an end of utterance at 1 s; the app's likewise.
    bench.scriptEou = [](ScriptedEou& eou, std::size_t index) {
        const std::string who = index == 0 ? "mic" : "app";
        eou.steps = {{{{false, who + " partial"}}, {}}, {{{true, who + " final"}}, {1000}}};
        eou.finishText = who + " tail";
    };
    auto controller = LiveTranscriptionController::make(bench.parts(state, "en", true));
    QCoro::waitFor(controller->prepare());
    QCoro::waitFor(controller->prepareForNextRecording());

    const auto mic = controller->micSink();
    const auto app = controller->appSink();
    std::thread capture([&] {
        for (int i = 0; i < 2; ++i) {
            mic(monoBuffer(8000, 0.1f));
            app(monoBuffer(8000, 0.2f));
        }
        mic(monoBuffer(1600, 0.1f));
    });
    capture.join();
    ASSERT_TRUE(waitUntil([&] { return state.recentFinals().size() == 2; }));
    std::vector<std::string> speakers;
    for (const auto& line : state.recentFinals()) speakers.push_back(line.speaker + ": " + line.text);
    std::sort(speakers.begin(), speakers.end());
    EXPECT_EQ(speakers, (std::vector<std::string>{"Me: mic final", "Remote: app final"}));
    EXPECT_EQ(bench.matcher->matchedSamples, (std::vector<std::size_t>{16000, 16000}));

    // Stopping flushes both tails; they are named too.
    bench.matcher->name = "Ada";
    QCoro::waitFor(controller->flush());
    ASSERT_TRUE(waitUntil([&] { return state.recentFinals().size() == 2 && state.recentFinals().back().speaker == "Ada"; }));
    EXPECT_EQ(bench.eous[0]->resets, 1);
    EXPECT_EQ(bench.eous[1]->resets, 1);
    EXPECT_FALSE(controller->feed(LiveCaptionChannel::mic).isBound());
    mic(monoBuffer(8000));  // between recordings: dropped
    EXPECT_EQ(bench.eous[0]->appended, 16000u + 1600u);

    QCoro::waitFor(controller->prepareForNextRecording());
    EXPECT_FALSE(state.hasContent());
    EXPECT_TRUE(controller->feed(LiveCaptionChannel::mic).isBound());
    EXPECT_EQ(bench.eous.size(), 2u);  // streaming sessions stay across recordings
}

TEST(CaptionChannelFeed, DropsWhileUnboundKeepsTheNewest1024AndRetireDrainsTheRest)
{
    struct Counting final : LiveCaptionPipeline {
        QCoro::Task<> ingest(audiotap::LiveAudioBuffer buffer) override
        {
            values.push_back(buffer.samples.front());
            co_return;
        }
        QCoro::Task<> flush() override { co_return; }
        std::vector<float> values;
    };
    CaptionChannelFeed feed;
    const auto sink = feed.sink();
    sink(monoBuffer(1, -1.0f));  // nothing bound yet
    auto pipeline = std::make_shared<Counting>();
    QCoro::waitFor(feed.bind(pipeline, {}));
    // The consumer only runs on the event loop, so all of these queue up first.
    for (int i = 0; i < 1500; ++i) sink(monoBuffer(1, float(i)));
    QCoro::waitFor(feed.retire());
    ASSERT_EQ(pipeline->values.size(), CaptionChannelFeed::capacity);
    EXPECT_EQ(pipeline->values.front(), 476.0f);
    EXPECT_EQ(pipeline->values.back(), 1499.0f);
    EXPECT_EQ(feed.droppedBuffers(), 476u);
    sink(monoBuffer(1, 5000.0f));
    QCoro::waitFor(feed.retire());
    EXPECT_EQ(pipeline->values.size(), CaptionChannelFeed::capacity);
}

namespace {

struct CoordinatorBench {
    LiveCaptionsState state{"Me", "Remote"};
    ControllerBench controllers;
    ModelWarmupQueue warmups;
    bool enabled = true;
    std::optional<std::string> language = "de";
    bool recording = false;
    std::vector<std::optional<std::string>> built;
    std::unique_ptr<LiveTranscriptionCoordinator> coordinator;

    CoordinatorBench()
    {
        LiveTranscriptionCoordinator::Switches switches;
        switches.liveEnabled = [this] { return enabled; };
        switches.engineLanguage = [this] { return language; };
        switches.engineSupportsLive = [] { return true; };
        coordinator = std::make_unique<LiveTranscriptionCoordinator>(
            state, std::move(switches),
            [this](StreamingTranscribingEngine* engine, LiveCaptionsState& captions, std::optional<std::string> lang,
                   std::function<bool()>) {
                built.push_back(lang);
                return LiveTranscriptionController::make(controllers.parts(captions, lang, engine != nullptr));
            },
            warmups);
    }
    void start()
    {
        coordinator->beginPrewarm([this]() -> TranscribingEngine* { return controllers.engine.get(); },
                                  [this] { return recording; });
    }
};

}  // namespace

TEST(LiveTranscriptionCoordinator, SwitchedOffItBuildsNothingAndAttachesNothing)
{
    CoordinatorBench bench;
    bench.enabled = false;
    bench.start();
    EXPECT_FALSE(bench.coordinator->controller());
    QTemporaryDir folder;
    DualSourceRecorder recorder(folder.path().toStdString());
    QCoro::waitFor(bench.coordinator->attachSinks(recorder));
    EXPECT_FALSE(recorder.micLiveSink);
    EXPECT_FALSE(recorder.appLiveSink);
    QCoro::waitFor(bench.coordinator->flush());
    bench.coordinator->settingsChanged();
    QCoreApplication::processEvents();
    EXPECT_TRUE(bench.built.empty());
    EXPECT_FALSE(bench.state.activeBackend().has_value());
}

TEST(LiveTranscriptionCoordinator, ALanguageChangeDuringARecordingWaitsForTheFlush)
{
    CoordinatorBench bench;
    bench.start();
    ASSERT_TRUE(bench.coordinator->controller());
    ASSERT_TRUE(waitUntil([&] { return bench.coordinator->lastWarmup()->isFinished(); }));
    EXPECT_EQ(bench.state.activeBackend(), "Nemotron \u00b7 DE");

    QTemporaryDir folder;
    DualSourceRecorder recorder(folder.path().toStdString());
    QCoro::waitFor(bench.coordinator->attachSinks(recorder));
    EXPECT_TRUE(recorder.micLiveSink);
    EXPECT_TRUE(recorder.appLiveSink);

    bench.recording = true;
    const auto first = bench.coordinator->controller();
    bench.language = "fr";
    bench.coordinator->settingsChanged();
    ASSERT_TRUE(waitUntil([&] { return bench.coordinator->needsRewarmWhenIdle(); }));
    EXPECT_EQ(bench.coordinator->controller(), first);

    bench.recording = false;
    QCoro::waitFor(bench.coordinator->flush());
    EXPECT_NE(bench.coordinator->controller(), first);
    EXPECT_EQ(bench.built, (std::vector<std::optional<std::string>>{"de", "fr"}));
    ASSERT_TRUE(waitUntil([&] { return bench.coordinator->lastWarmup()->isFinished(); }));
    EXPECT_EQ(bench.state.activeBackend(), "Nemotron \u00b7 FR");

    // Idle: a change replaces the controller at once; switching off leaves none.
    bench.enabled = false;
    bench.coordinator->settingsChanged();
    ASSERT_TRUE(waitUntil([&] { return !bench.coordinator->controller(); }));
}
