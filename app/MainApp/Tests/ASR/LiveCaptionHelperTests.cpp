// The caption helpers: the VAD-gated re-transcriber, the multilingual wrapper and the boundary
// detector, over scripted voice activity, fakes of the recognisers and the real VadManager.
#include "ASR/NemotronAsrManager.h"
#include "ASR/StreamingTranscriber.h"

#include "OnnxTestModels.h"
#include "TemporaryFolder.h"

#include <Vocalbrook/Shared/MLModel.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <qcoro/qcorotask.h>

#include <map>

using Kind = vocalbrook::VadStreamEvent::Kind;
using Event = StreamingTranscriber::Event;

namespace {

// Voice activity whose events a test scripts per chunk number.
class ScriptedVAD final : public BrookVAD {
public:
    QCoro::Task<std::expected<void, vocalbrook::VadError>> ensureLoaded() override
    {
        ++loads;
        if (loadFails) co_return std::unexpected(vocalbrook::VadError::of(vocalbrook::VadError::Kind::modelLoadingFailed));
        co_return std::expected<void, vocalbrook::VadError>{};
    }
    QCoro::Task<std::expected<vocalbrook::VadStreamResult, vocalbrook::VadError>>
    processStreamingChunk(std::vector<float> chunk, vocalbrook::VadStreamState state, int) override
    {
        chunkSizes.push_back(chunk.size());
        const int index = chunks++;
        if (failing.contains(index)) co_return std::unexpected(vocalbrook::VadError::modelProcessingFailed("scripted"));
        vocalbrook::VadStreamResult result{state, std::nullopt, 0.0f};
        result.state.processedSamples += static_cast<std::int64_t>(chunk.size());
        if (const auto found = events.find(index); found != events.end()) {
            result.event = vocalbrook::VadStreamEvent{found->second, result.state.processedSamples, std::nullopt};
        }
        co_return result;
    }

    std::map<int, Kind> events;
    std::set<int> failing;
    bool loadFails = false;
    int chunks = 0;
    int loads = 0;
    std::vector<std::size_t> chunkSizes;
};

// Chunk n's samples all hold the value n, so an utterance's audio shows which chunks it has.
audiotap::LiveAudioBuffer chunks(int first, int count)
{
    audiotap::LiveAudioBuffer buffer;
    for (int n = first; n < first + count; ++n) buffer.samples.insert(buffer.samples.end(), 4096, static_cast<float>(n));
    return buffer;
}

class StreamingTranscriberTest : public ::testing::Test {
protected:
    StreamingTranscriber make()
    {
        return StreamingTranscriber(
            [this](std::vector<float> samples) -> QCoro::Task<std::expected<std::string, TranscriptionError>> {
                transcribed.push_back(samples.size());
                // A copy: GCC 12 moves from a member named in co_return.
                co_return std::expected<std::string, TranscriptionError>(std::string(reply));
            },
            "mic", vad, [this](Event event) { events.push_back(std::move(event)); }, [this] { return now; });
    }
    void feed(StreamingTranscriber& transcriber, audiotap::LiveAudioBuffer buffer)
    {
        QCoro::waitFor(transcriber.ingest(std::move(buffer)));
    }
    std::vector<Event::Kind> kinds() const
    {
        std::vector<Event::Kind> result;
        for (const Event& event : events) result.push_back(event.kind);
        return result;
    }

    std::shared_ptr<ScriptedVAD> vad = std::make_shared<ScriptedVAD>();
    std::vector<Event> events;
    std::vector<std::size_t> transcribed;
    std::string reply = "words";
    std::chrono::steady_clock::time_point now{};
};

}  // namespace

TEST_F(StreamingTranscriberTest, OnlyMono16kHzInWholeChunksReachesVoiceActivity)
{
    StreamingTranscriber transcriber = make();
    feed(transcriber, {std::vector<float>(8192, 0.1f), 2, 16000, 0});
    feed(transcriber, {std::vector<float>(8192, 0.1f), 1, 48000, 0});
    EXPECT_EQ(vad->chunks, 0);
    EXPECT_EQ(transcriber.pendingInputSamples(), 0u);
    feed(transcriber, {std::vector<float>(3000, 0.1f), 1, 16000, 0});
    EXPECT_EQ(vad->chunks, 0);
    feed(transcriber, {std::vector<float>(1096, 0.1f), 1, 16000, 0});
    EXPECT_EQ(vad->chunkSizes, std::vector<std::size_t>{4096});
    EXPECT_EQ(transcriber.pendingInputSamples(), 0u);
}

TEST_F(StreamingTranscriberTest, WithoutVoiceActivityTheAudioIsDroppedNotKept)
{
    vad->loadFails = true;
    StreamingTranscriber transcriber = make();
    for (int i = 0; i < 3; ++i) {
        feed(transcriber, chunks(0, 2));
        EXPECT_EQ(transcriber.pendingInputSamples(), 0u) << "buffer " << i;
    }
    EXPECT_EQ(vad->chunks, 0);
    EXPECT_EQ(vad->loads, 1) << "a model that did not load is not loaded again for every buffer";
    EXPECT_TRUE(transcribed.empty());
}

TEST_F(StreamingTranscriberTest, ShortUtterancesGiveNoFinalCaptionAndTheEndChunkIsLeftOut)
{
    // Speech from chunk 0, ended in chunk 3: 0.75 s of audio, below the 1 s minimum.
    vad->events = {{0, Kind::speechStart}, {3, Kind::speechEnd}, {4, Kind::speechStart}, {9, Kind::speechEnd}};
    StreamingTranscriber transcriber = make();
    feed(transcriber, chunks(0, 4));
    EXPECT_EQ(kinds(), std::vector<Event::Kind>{Event::Kind::partial});
    events.clear();
    // Chunks 4–8 make 1.28 s; chunk 9 ends it and is not part of the audio.
    feed(transcriber, chunks(4, 6));
    ASSERT_FALSE(events.empty());
    const Event& final = events.back();
    EXPECT_EQ(final.kind, Event::Kind::finalized);
    EXPECT_EQ(final.audio.size(), 5u * 4096);
    EXPECT_EQ(final.audio.front(), 4.0f);
    EXPECT_EQ(final.audio.back(), 8.0f);
    EXPECT_FALSE(transcriber.isSpeaking());
}

TEST_F(StreamingTranscriberTest, LongSpeechIsCutAtFiveSecondsAndGoesOn)
{
    vad->events = {{0, Kind::speechStart}};
    StreamingTranscriber transcriber = make();
    feed(transcriber, chunks(0, 28));  // about 7 s of continuous speech
    std::vector<Event> finals;
    for (const Event& event : events) {
        if (event.kind == Event::Kind::finalized) finals.push_back(event);
    }
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].audio.size(), 20u * 4096);  // the first chunk count at or above 80000 samples
    EXPECT_TRUE(transcriber.isSpeaking());
    // The rest is the next utterance, finalized by a flush.
    events.clear();
    QCoro::waitFor(transcriber.flush());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].audio.size(), 8u * 4096);
    EXPECT_EQ(events[0].audio.front(), 20.0f);
    EXPECT_FALSE(transcriber.isSpeaking());
}

TEST_F(StreamingTranscriberTest, PartialsAreOfferedAtMostEveryPointEightSeconds)
{
    vad->events = {{0, Kind::speechStart}};
    StreamingTranscriber transcriber = make();
    feed(transcriber, chunks(0, 4));  // one partial at once after the start, none within 0.8 s
    EXPECT_EQ(kinds(), std::vector<Event::Kind>{Event::Kind::partial});
    now += std::chrono::milliseconds(799);
    feed(transcriber, chunks(4, 1));
    EXPECT_EQ(events.size(), 1u);
    now += std::chrono::milliseconds(1);
    feed(transcriber, chunks(5, 1));
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(transcribed.back(), 6u * 4096);
}

TEST_F(StreamingTranscriberTest, FlushKeepsARemainderAndEmptyTextSendsNothing)
{
    vad->events = {{0, Kind::speechStart}};
    StreamingTranscriber transcriber = make();
    reply = "";
    feed(transcriber, chunks(0, 5));
    feed(transcriber, {std::vector<float>(3000, 0.5f), 1, 16000, 0});
    QCoro::waitFor(transcriber.flush());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(transcriber.pendingInputSamples(), 3000u);
    EXPECT_FALSE(transcriber.isSpeaking());
    EXPECT_EQ(transcribed.back(), 5u * 4096);  // the final transcription ran, its text was empty

    // A failed voice-activity chunk is dropped and detection goes on.
    vad->failing = {vad->chunks};
    feed(transcriber, {std::vector<float>(4096 - 3000 + 4096, 0.5f), 1, 16000, 0});
    EXPECT_EQ(transcriber.pendingInputSamples(), 0u);
}

TEST(StreamingTranscriberOnVadManager, LoudSpeechBetweenSilencesIsOneFinalCaption)
{
    TemporaryFolder folder;
    const auto modelFolder = vocalbrook::testing::writeCompiledModel(folder.path(), "vad.mlmodelc",
                                                                     vocalbrook::testing::sileroGraph(0.01f),
                                                                     vocalbrook::testing::sileroDescription());
    auto vad = std::make_shared<VadManagerBrookVAD>([modelFolder]()
                                                        -> std::expected<std::shared_ptr<vocalbrook::VadManager>, vocalbrook::VadError> {
        auto model = vocalbrook::MLModel::load(modelFolder);
        if (!model) return std::unexpected(vocalbrook::VadError::of(vocalbrook::VadError::Kind::modelLoadingFailed));
        return std::make_shared<vocalbrook::VadManager>(vocalbrook::VadConfig{}, *model);
    });
    std::vector<Event> events;
    StreamingTranscriber transcriber(
        [](std::vector<float> samples) -> QCoro::Task<std::expected<std::string, TranscriptionError>> {
            co_return std::to_string(samples.size());
        },
        "app", vad, [&events](Event event) { events.push_back(std::move(event)); });
    std::vector<float> audio(16000, 0.0f);
    for (int i = 0; i < 32000; ++i) audio.push_back(i % 2 ? 0.3f : -0.3f);
    audio.resize(audio.size() + 32000, 0.0f);
    QCoro::waitFor(transcriber.ingest({audio, 1, 16000, 0}));
    QCoro::waitFor(transcriber.flush());
    std::vector<Event> finals;
    for (const Event& event : events) {
        if (event.kind == Event::Kind::finalized) finals.push_back(event);
    }
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_GE(finals[0].audio.size(), 16000u);
    EXPECT_LE(finals[0].audio.size(), 49152u);  // the 2 s of speech, rounded to chunks, and the lead-in chunk
    EXPECT_EQ(vad->loadCount(), 1);
}

namespace {

class FakeMultilingual final : public StreamingNemotronMultilingualRecognizer {
public:
    QCoro::Task<std::expected<void, CaptionRecognitionError>> loadFromShared(SharedNemotronMultilingualModels) override
    {
        if (bindFails) co_return std::unexpected(CaptionRecognitionError{"cannot bind"});
        co_return std::expected<void, CaptionRecognitionError>{};
    }
    QCoro::Task<> setLanguage(std::optional<std::string> code) override
    {
        language = code;
        co_return;
    }
    void setPartialCallback(PartialCallback callback) override { partial = std::move(callback); }
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> process(std::vector<float>) override
    {
        co_return std::string("ignored");
    }
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() override
    {
        if (finishFails) co_return std::unexpected(CaptionRecognitionError{"failed"});
        co_return std::string("final");
    }
    QCoro::Task<> reset() override
    {
        ++resets;
        co_return;
    }

    bool bindFails = false;
    bool finishFails = false;
    std::optional<std::string> language;
    PartialCallback partial;
    int resets = 0;
};

}  // namespace

TEST(NemotronAsrManager, CollectsPartialsAndHandsOutTheNewest)
{
    auto owned = std::make_unique<FakeMultilingual>();
    FakeMultilingual& recognizer = *owned;
    NemotronAsrManager manager({}, "de", std::move(owned));
    ASSERT_TRUE(QCoro::waitFor(manager.prepare()));
    EXPECT_EQ(recognizer.language, "de");
    for (const char* text : {"a", "ab", "abc"}) recognizer.partial(text);
    EXPECT_EQ(manager.latestTranscript(), "abc");
    EXPECT_EQ(manager.latestTranscript(), std::nullopt);

    recognizer.partial("before reset");
    QCoro::waitFor(manager.reset());
    EXPECT_EQ(recognizer.resets, 1);
    EXPECT_EQ(manager.latestTranscript(), "before reset");

    recognizer.partial("dropped");
    EXPECT_EQ(QCoro::waitFor(manager.finish()), (std::expected<std::string, CaptionRecognitionError>("final")));
    EXPECT_EQ(manager.latestTranscript(), std::nullopt);
    recognizer.partial("kept");
    recognizer.finishFails = true;
    EXPECT_FALSE(QCoro::waitFor(manager.finish()));
    EXPECT_EQ(manager.latestTranscript(), "kept");

    auto failing = std::make_unique<FakeMultilingual>();
    failing->bindFails = true;
    FakeMultilingual& unbound = *failing;
    NemotronAsrManager refused({}, "fr", std::move(failing));
    EXPECT_FALSE(QCoro::waitFor(refused.prepare()));
    EXPECT_EQ(unbound.language, std::nullopt);
    EXPECT_FALSE(unbound.partial);
}

// The wrapper over the speech package's recogniser: the shared set found in the model cache (no
// network), two channels on it, partials collected, the final text the recogniser's own.
TEST(NemotronAsrManager, RunsTheRealMultilingualRecogniser)
{
    QTemporaryDir models;
    const std::filesystem::path variant = std::filesystem::path(models.path().toStdString()) / "nemotron-multilingual" / "multilingual" / "2240ms";
    std::filesystem::create_directories(variant.parent_path());
    std::filesystem::copy(std::filesystem::path(VOCALBROOK_STREAMING_GRAPHS) / "multilingual" / "b3", variant,
                          std::filesystem::copy_options::recursive);
    auto shared = QCoro::waitFor(loadSharedMultilingualModels("ja", std::filesystem::path(models.path().toStdString())));
    ASSERT_TRUE(shared) << shared.error().description;
    EXPECT_EQ(shared->config.chunkMs, captionChunkMs);

    std::vector<float> audio;
    for (int i = 0; i < 16000 * 5; ++i) audio.push_back(static_cast<float>(0.3 * std::sin(2.0 * M_PI * 1031.25 * i / 16000.0)));
    NemotronAsrManager mic(*shared, "ja", std::make_unique<VocalbrookMultilingualRecognizer>());
    NemotronAsrManager app(*shared, "de", std::make_unique<VocalbrookMultilingualRecognizer>());
    ASSERT_TRUE(QCoro::waitFor(mic.prepare()));
    ASSERT_TRUE(QCoro::waitFor(app.prepare()));
    for (std::size_t at = 0; at < audio.size(); at += 4096) {
        const auto end = std::min(audio.size(), at + 4096);
        ASSERT_TRUE(QCoro::waitFor(mic.process(std::vector<float>(audio.begin() + at, audio.begin() + end))));
    }
    const auto partial = mic.latestTranscript();
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->empty());
    const auto finalText = QCoro::waitFor(mic.finish());
    ASSERT_TRUE(finalText);

    vocalbrook::StreamingNemotronMultilingualAsrManager direct;
    ASSERT_TRUE(direct.loadFromShared(*shared));
    direct.setLanguage("ja");
    ASSERT_TRUE(direct.process(audio));
    EXPECT_EQ(*finalText, direct.finish().value());
    EXPECT_EQ(app.latestTranscript(), std::nullopt);  // the other channel heard nothing
    QCoro::waitFor(mic.reset());
}

TEST(BrookVADBoundaryDetector, StateStartsOnFirstUseAndAfterReset)
{
    auto vad = std::make_shared<ScriptedVAD>();
    vad->events = {{1, Kind::speechStart}};
    BrookVADBoundaryDetector detector(vad);
    using Answer = std::expected<std::optional<Kind>, CaptionRecognitionError>;
    EXPECT_EQ(QCoro::waitFor(detector.boundary(std::vector<float>(4096, 0.0f))), Answer(std::nullopt));
    EXPECT_EQ(QCoro::waitFor(detector.boundary(std::vector<float>(4096, 0.0f))), Answer(Kind::speechStart));
    EXPECT_EQ(vad->loads, 1);
    QCoro::waitFor(detector.reset());
    EXPECT_TRUE(QCoro::waitFor(detector.boundary(std::vector<float>(4096, 0.0f))));
    EXPECT_EQ(vad->loads, 2);
}
