#include "Vocalbrook/Diarizer/Streaming/SortformerDiarizer.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

constexpr float tones[] = {250.0f, 600.0f, 1400.0f, 3200.0f};

struct Speech {
    int voice;
    double start, end;  // seconds
};

// Tone voices: voice k is a sine at tones[k].
std::vector<float> voices(const std::vector<Speech>& script, double seconds, float amplitude = 0.3f)
{
    std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * 16000.0)), 0.0f);
    for (const auto& s : script) {
        const auto from = static_cast<std::size_t>(std::lround(s.start * 16000.0));
        const auto to = std::min(samples.size(), static_cast<std::size_t>(std::lround(s.end * 16000.0)));
        for (std::size_t i = from; i < to; ++i) {
            samples[i] += amplitude * std::sin(2.0f * std::numbers::pi_v<float> * tones[s.voice] *
                                               static_cast<float>(i) / 16000.0f);
        }
    }
    return samples;
}

const std::vector<Speech> tenSecondScript = {{0, 0.5, 2.5}, {1, 3.0, 5.0}, {2, 5.5, 7.0}, {3, 7.5, 9.2}, {0, 8.4, 9.0}};

fs::path graph(std::string_view name)
{
    return fs::path(VOCALBROOK_SORTFORMER_GRAPHS) / name;
}

SortformerModels loadModels(const SortformerConfig& config = SortformerConfig::defaultConfig(),
                            std::string_view name = "Sortformer_v2.1.mlmodelc")
{
    auto models = SortformerModels::load(config, graph(name));
    EXPECT_TRUE(models.has_value()) << (models ? "" : models.error().userMessage());
    return std::move(*models);
}

std::unique_ptr<SortformerDiarizer> readyDiarizer(std::string_view model = "Sortformer_v2.1.mlmodelc")
{
    auto diarizer = std::make_unique<SortformerDiarizer>(SortformerConfig::defaultConfig(),
                                                         DiarizerTimelineConfig::sortformerDefault);
    auto installed = diarizer->initialize(loadModels(SortformerConfig::defaultConfig(), model));
    EXPECT_TRUE(installed.has_value());
    return diarizer;
}

struct Seg {
    std::int64_t slot, start, end;
    friend bool operator==(const Seg&, const Seg&) = default;
};

std::ostream& operator<<(std::ostream& os, const Seg& s)
{
    return os << s.slot << ":[" << s.start << "," << s.end << ")";
}

std::vector<Seg> segmentsOf(const DiarizerTimeline& timeline)
{
    std::vector<Seg> out;
    for (const auto& [slot, record] : timeline.speakers()) {
        for (const auto& s : record->finalizedSegments()) out.push_back({slot, s.startFrame, s.endFrame});
    }
    return out;
}

void expectScript(const std::vector<Seg>& got, const std::vector<Speech>& script)
{
    std::vector<Seg> want;
    for (int voice = 0; voice < 4; ++voice) {
        for (const auto& s : script) {
            if (s.voice == voice) {
                want.push_back({voice, std::lround(s.start / 0.08), std::lround(s.end / 0.08)});
            }
        }
    }
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].slot, want[i].slot);
        EXPECT_NEAR(got[i].start, want[i].start, 1);
        EXPECT_NEAR(got[i].end, want[i].end, 1);
    }
}

TEST(SortformerFeatureLoader, ChunksAndTheFinalChunk)
{
    const auto config = SortformerConfig::defaultConfig();
    struct Case {
        std::size_t samples;
        std::int64_t frames;
        std::int64_t completeChunks;
        std::vector<std::int64_t> lengths;  // every chunk's mel frames
        std::int64_t lastRightOffset;
    };
    std::vector<std::int64_t> tenSeconds{104};
    for (int k = 1; k < 19; ++k) tenSeconds.push_back(112);
    tenSeconds.push_back(97);
    const Case cases[] = {
        {0, 0, 0, {}, 0},
        {16000, 101, 0, {101}, 53},
        {16367, 103, 0, {103}, 55},
        {16368, 104, 1, {104}, 56},
        {160000, 1001, 19, tenSeconds, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        SortformerFeatureLoader loader(config, std::vector<float>(c.samples, 0.01f));
        EXPECT_EQ(loader.featLength(), c.frames);
        EXPECT_EQ(loader.numChunks(), c.completeChunks);
        std::vector<std::int64_t> lengths;
        std::int64_t lastRight = 0;
        while (auto chunk = loader.next()) {
            lengths.push_back(chunk->chunkLength);
            EXPECT_EQ(static_cast<std::int64_t>(chunk->chunkFeatures.size()), chunk->chunkLength * 128);
            lastRight = chunk->rightOffset;
        }
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(lastRight, c.lastRightOffset);
        EXPECT_FALSE(loader.next());
    }
}

TEST(SortformerMelStream, PiecesOfAnySizeGiveTheOnePassFrames)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> audio(40000);
    for (auto& s : audio) s = noise(rng);
    const SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);

    struct Case {
        const char* name;
        std::size_t piece;
    };
    for (const Case c : {Case{"one piece", audio.size()}, Case{"one sample", 1}, Case{"odd pieces", 997}}) {
        SCOPED_TRACE(c.name);
        SortformerMelStream stream;
        std::vector<float> frames;
        for (std::size_t at = 0; at < audio.size(); at += c.piece) {
            stream.append(std::span<const float>(audio).subspan(at, std::min(c.piece, audio.size() - at)), frames);
            EXPECT_LT(stream.bufferedSamples(), 456u + c.piece);
        }
        stream.finish(frames);
        EXPECT_EQ(frames, loader.featSeq());  // bit for bit
    }
    SortformerMelStream few;
    std::vector<float> frames;
    few.append(std::vector<float>(199, 0.1f), frames);
    EXPECT_TRUE(frames.empty());
}

TEST(SortformerDiarizer, WithoutModelsAndPlainProperties)
{
    auto twoSlots = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    SortformerDiarizer diarizer(SortformerConfig::defaultConfig(), twoSlots);
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.timeline()->speakerCapacity(), 4);
    EXPECT_NEAR(*diarizer.modelFrameHz(), 12.5000003, 1e-7);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    const auto none = diarizer.processComplete(std::vector<float>(16000, 0.0f), std::nullopt, std::nullopt, true, {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, DiarizerFailure::Kind::notInitialized);
    EXPECT_EQ(none.error().message, "Sortformer diarizer not initialized. Call initialize() first.");

    ASSERT_TRUE(diarizer.initialize(loadModels()).has_value());
    EXPECT_TRUE(diarizer.isAvailable());
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.process().error().kind, DiarizerFailure::Kind::notInitialized);
}

TEST(SortformerDiarizer, TenSecondsOfFourVoices)
{
    testing::ScopedLogCapture capture;
    auto diarizer = readyDiarizer();
    const auto audio = voices(tenSecondScript, 10.0);
    std::vector<std::array<std::int64_t, 3>> progress;
    const auto timeline = diarizer->processComplete(
        audio, std::nullopt, std::nullopt, true,
        [&](std::int64_t done, std::int64_t total, std::int64_t chunks) { progress.push_back({done, total, chunks}); });
    ASSERT_TRUE(timeline.has_value()) << timeline.error().message;
    ASSERT_EQ(progress.size(), 20u);
    for (std::size_t k = 0; k < progress.size(); ++k) {
        EXPECT_EQ(progress[k], (std::array<std::int64_t, 3>{7680 * static_cast<std::int64_t>(k + 1), 160000,
                                                            static_cast<std::int64_t>(k + 1)}));
    }
    EXPECT_EQ(diarizer->numFramesProcessed(), 126);
    EXPECT_EQ((*timeline)->finalizedPredictions().size(), 504u);
    EXPECT_EQ((*timeline)->numTentativeFrames(), 0);
    expectScript(segmentsOf(**timeline), tenSecondScript);
    for (const auto& [slot, record] : (*timeline)->speakers()) EXPECT_EQ(record->tentativeSegmentCount(), 0u);

    // The same recording again starts from a fresh state: the same timeline.
    const auto first = segmentsOf(**timeline);
    const auto firstValues = (*timeline)->finalizedPredictions();
    const auto again = diarizer->processComplete(audio, std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(segmentsOf(**again), first);
    EXPECT_EQ((*again)->finalizedPredictions(), firstValues);

    // Left unfinalized, the last chunk's right context stays tentative.
    const auto open = diarizer->processComplete(audio, std::nullopt, std::nullopt, false, {});
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ((*open)->numTentativeFrames(), 6);
}

TEST(SortformerDiarizer, DebugModePrintsOneLineAfterAWholeRecording)
{
    auto config = SortformerConfig::defaultConfig();
    config.debugMode = true;
    SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault);
    ASSERT_TRUE(diarizer.initialize(loadModels(config)).has_value());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(diarizer.processComplete(voices(tenSecondScript, 10.0), std::nullopt, std::nullopt, true, {}).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEBUG] Phase 2 complete: diarizerChunks=20, totalProbs=504, totalFrames=126\n");
}

TEST(SortformerDiarizer, ShortRecordingsGetPredictionsToo)
{
    auto diarizer = readyDiarizer();
    struct Case {
        double seconds;
        std::int64_t frames;
    };
    for (const Case c : {Case{1.0, 13}, Case{0.5, 7}, Case{1.023, 13}}) {
        SCOPED_TRACE(c.seconds);
        const auto timeline =
            diarizer->processComplete(voices({{1, 0.0, c.seconds}}, c.seconds), std::nullopt, false, true, {});
        ASSERT_TRUE(timeline.has_value());
        EXPECT_EQ(diarizer->numFramesProcessed(), c.frames);
        const auto segments = segmentsOf(**timeline);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].slot, 1);
    }
}

TEST(SortformerDiarizer, AFileIsReadInBlocksWithTheSameResult)
{
    testing::TemporaryFolder folder;
    const auto audio = voices(tenSecondScript, 10.0);
    testing::writeFloats(folder / "audio.f32", audio);
    testing::makeWithFFmpeg({"-f", "f32le", "-ar", "16000", "-ac", "1", "-i", (folder / "audio.f32").string(), "-c:a",
                             "pcm_f32le"},
                            folder / "audio.wav");
    auto diarizer = readyDiarizer();
    const auto fromSamples = diarizer->processComplete(audio, std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(fromSamples.has_value());
    const auto segments = segmentsOf(**fromSamples);
    const auto values = (*fromSamples)->finalizedPredictions();
    std::int64_t lastDone = 0;
    const auto fromFile = diarizer->processComplete(folder / "audio.wav", std::nullopt, true,
                                                    [&](std::int64_t done, std::int64_t, std::int64_t) { lastDone = done; });
    ASSERT_TRUE(fromFile.has_value()) << fromFile.error().message;
    EXPECT_EQ(segmentsOf(**fromFile), segments);
    EXPECT_EQ((*fromFile)->finalizedPredictions(), values);
    EXPECT_EQ(lastDone, 153600);

    const auto missing = diarizer->processComplete(folder / "missing.wav", std::nullopt, true, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, DiarizerFailure::Kind::invalidInput);
}

TEST(SortformerDiarizer, CancellationLeavesAnEmptyTimeline)
{
    auto diarizer = readyDiarizer();
    ASSERT_TRUE(diarizer->processComplete(voices(tenSecondScript, 10.0), std::nullopt, std::nullopt, true, {}).has_value());
    std::stop_source source;
    int calls = 0;
    const auto cancelled = diarizer->processComplete(voices(tenSecondScript, 10.0), std::nullopt, std::nullopt, true,
                                                     [&](std::int64_t, std::int64_t, std::int64_t) {
                                                         if (++calls == 3) source.request_stop();
                                                     },
                                                     source.get_token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, DiarizerFailure::Kind::cancelled);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
}

TEST(SortformerDiarizer, StreamingChunkByChunkEqualsTheWholeRecording)
{
    auto diarizer = readyDiarizer();
    const auto audio = voices(tenSecondScript, 10.0);
    const auto whole = diarizer->processComplete(audio, std::nullopt, false, true, {});
    ASSERT_TRUE(whole.has_value());
    const auto wholeSegments = segmentsOf(**whole);
    const auto wholeValues = (*whole)->finalizedPredictions();

    diarizer->reset();
    // 16,679 samples: 103 mel frames, no chunk; the 16,680th readies the first; then 7,680 per chunk.
    auto none = diarizer->process(std::span<const float>(audio).first(16679), std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto first = diarizer->process(std::span<const float>(audio).subspan(16679, 1), std::nullopt);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ((*first)->chunkResult.tentativeFrameCount, 7);
    auto early = diarizer->process(std::span<const float>(audio).subspan(16680, 7679), std::nullopt);
    EXPECT_FALSE(early->has_value());
    auto second = diarizer->process(std::span<const float>(audio).subspan(16680 + 7679, 1), std::nullopt);
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->chunkResult.startFrame, 6);

    // The rest in uneven pieces, then the session's end.
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> size(1, 9000);
    std::size_t at = 16680 + 7680;
    while (at < audio.size()) {
        const std::size_t n = std::min(size(rng), audio.size() - at);
        ASSERT_TRUE(diarizer->process(std::span<const float>(audio).subspan(at, n), std::nullopt).has_value());
        at += n;
    }
    const auto last = diarizer->finalizeSession();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(diarizer->numFramesProcessed(), 126);
    EXPECT_EQ(segmentsOf(*diarizer->timeline()), wholeSegments);
    EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), wholeValues);

    testing::ScopedLogCapture capture;
    const auto again = diarizer->finalizeSession();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
    ASSERT_TRUE(diarizer->addAudio(audio, std::nullopt).has_value());
    ASSERT_TRUE(diarizer->addAudio(audio, std::nullopt).has_value());
    EXPECT_EQ(capture.sink().messages("SortformerDiarizerPipeline"),
              std::vector<std::string>{"Audio added after finalizeSession is ignored; call reset() to start a new session"});
    diarizer->reset();
    EXPECT_TRUE(diarizer->process(audio, std::nullopt)->has_value());
}

TEST(SortformerDiarizer, AChunkThatFailsIsKeptForTheNextPass)
{
    auto reference = readyDiarizer();
    const auto audio = voices(tenSecondScript, 6.0);
    ASSERT_TRUE(reference->process(audio, std::nullopt).has_value());
    const auto expected = reference->timeline()->finalizedPredictions();

    auto diarizer = readyDiarizer();
    std::stop_source cancelled;
    cancelled.request_stop();
    const auto failed = diarizer->process(audio, std::nullopt, cancelled.get_token());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DiarizerFailure::Kind::cancelled);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    const auto retried = diarizer->process();
    ASSERT_TRUE(retried.has_value() && retried->has_value());
    EXPECT_EQ((*retried)->chunkResult.startFrame, 0);
    EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), expected);
}

TEST(SortformerDiarizer, AFailingStepStillHandsOnTheChunksBeforeIt)
{
    auto diarizer = readyDiarizer("Sortformer_failing.mlmodelc");
    const auto audio = voices(tenSecondScript, 3.0);  // five chunks ready; the third fails
    const auto failed = diarizer->process(audio, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DiarizerFailure::Kind::failed);
    EXPECT_TRUE(failed.error().message.starts_with("Insufficient preds length: Not enough predictions for chunk"))
        << failed.error().message;
    EXPECT_EQ(diarizer->numFramesProcessed(), 12);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 7);
    // The failing chunk is not skipped: the next pass meets it again and nothing moves.
    EXPECT_FALSE(diarizer->process().has_value());
    EXPECT_EQ(diarizer->numFramesProcessed(), 12);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
}

TEST(SortformerDiarizer, EnrolmentNamesTheSlotOfTheVoice)
{
    testing::ScopedLogCapture capture;
    SortformerDiarizer bare(SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault);
    const auto empty = bare.enrollSpeaker({}, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, nullptr);
    EXPECT_TRUE(capture.sink().contains("SortformerDiarizerPipeline",
                                        "Failed to enroll speaker (no name) because no speech detected"));

    auto diarizer = readyDiarizer();
    const auto oneSecond = diarizer->enrollSpeaker(voices({{2, 0.0, 1.0}}, 1.0), std::nullopt, std::string("Ada"), false);
    ASSERT_TRUE(oneSecond.has_value());
    EXPECT_EQ(*oneSecond, nullptr);
    EXPECT_TRUE(capture.sink().contains("SortformerDiarizerPipeline",
                                        "Failed to enroll speaker named 'Ada': not enough audio was provided. Please "
                                        "provide at least 1.04 seconds of speech."));

    const auto ada = diarizer->enrollSpeaker(voices({{2, 0.0, 3.0}}, 3.0), std::nullopt, std::string("Ada"), false);
    ASSERT_TRUE(ada.has_value() && *ada);
    EXPECT_EQ((*ada)->index(), 2);
    EXPECT_EQ((*ada)->name(), std::optional<std::string>("Ada"));
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    const auto summary = capture.sink().messages("SortformerDiarizerPipeline").back();
    EXPECT_TRUE(summary.starts_with("Enrolled speaker named 'Ada' with 48000 samples (3.0s), spkcache=")) << summary;
    EXPECT_GT(diarizer->state().fifoLength + diarizer->state().spkcacheLength, 0);

    // Another voice of the same tone falls into the same slot.
    const auto quieter = voices({{2, 0.0, 3.0}}, 3.0, 0.2f);
    const auto refused = diarizer->enrollSpeaker(quieter, std::nullopt, std::string("Bo"), false);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, nullptr);
    EXPECT_EQ((*ada)->name(), std::optional<std::string>("Ada"));
    const auto overwritten = diarizer->enrollSpeaker(quieter, std::nullopt, std::string("Bo"), true);
    ASSERT_TRUE(overwritten.has_value() && *overwritten);
    EXPECT_EQ((*overwritten)->index(), 2);
    EXPECT_EQ((*ada)->name(), std::optional<std::string>("Bo"));  // the same record, renamed
    EXPECT_TRUE(capture.sink().contains("SortformerDiarizerPipeline",
                                        "Newly-enrolled speaker named 'Bo' will overwrite the old one named Ada at index 2"));

    // A recording right after the enrolment keeps the named record and its voice in the cache.
    const auto timeline = diarizer->processComplete(voices(tenSecondScript, 10.0), std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(timeline.has_value());
    const auto speakers = (*timeline)->speakers();
    ASSERT_TRUE(speakers.contains(2));
    EXPECT_EQ(speakers.at(2)->name(), std::optional<std::string>("Bo"));
    EXPECT_GT(speakers.at(2)->finalizedSegmentCount(), 0u);
}

TEST(SortformerDiarizer, MatchesTheNumpyTranscriptionAndNeedsItsMemory)
{
    testing::TemporaryFolder folder;
    // 26 s: the speaker cache fills and is compressed a few times.
    std::vector<Speech> script;
    for (int turn = 0; turn < 5; ++turn) script.push_back({turn % 4, turn * 5.0 + 0.5, turn * 5.0 + 4.0});
    script.push_back({1, 21.0, 22.5});
    const auto audio = voices(script, 26.0);
    testing::writeFloats(folder / "audio.f32", audio);
    auto diarizer = readyDiarizer();
    const auto timeline = diarizer->processComplete(audio, std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(timeline.has_value());
    const auto values = (*timeline)->finalizedPredictions();
    ASSERT_GT(diarizer->state().spkcacheLength, 0);

    struct Run {
        std::vector<float> values;
        std::vector<Seg> segments;
    };
    const auto reference = [&](bool memory) {
        std::vector<std::string> command{testing::python3, VOCALBROOK_SORTFORMER_REFERENCE,
                                         (folder / "audio.f32").string(), (graph("tones.json")).string(),
                                         (folder / "out.f32").string()};
        if (!memory) command.push_back("--no-memory");
        const auto result = testing::runCommand(command);
        EXPECT_EQ(result.exitCode, 0);
        Run run{testing::readFloats(folder / "out.f32"), {}};
        std::istringstream lines(result.output);
        Seg s{};
        while (lines >> s.slot >> s.start >> s.end) run.segments.push_back(s);
        return run;
    };
    const auto withMemory = reference(true);
    ASSERT_EQ(withMemory.values.size(), values.size());
    float largest = 0.0f;
    for (std::size_t i = 0; i < values.size(); ++i) largest = std::max(largest, std::abs(values[i] - withMemory.values[i]));
    EXPECT_LT(largest, 2e-3f);
    EXPECT_EQ(segmentsOf(**timeline), withMemory.segments);

    // Without the speaker cache and FIFO the same audio gives other predictions.
    const auto withoutMemory = reference(false);
    ASSERT_EQ(withoutMemory.values.size(), values.size());
    float differs = 0.0f;
    for (std::size_t i = 0; i < values.size(); ++i) differs = std::max(differs, std::abs(values[i] - withoutMemory.values[i]));
    EXPECT_GT(differs, 0.05f);
}

TEST(SortformerModels, StepsGeometryAndOutputs)
{
    auto models = loadModels();
    const auto config = SortformerConfig::defaultConfig();
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    EXPECT_FALSE(loadModels(config, "Sortformer_fallback.mlmodelc").embeddedConfig().has_value());

    // A voice in the speaker cache changes the predictions of the same chunk.
    SortformerFeatureLoader loader(config, voices({{0, 0.0, 1.2}}, 1.2));
    const auto chunk = loader.next();
    ASSERT_TRUE(chunk);
    const auto bare = models.runMainModel(chunk->chunkFeatures, chunk->chunkLength, {}, 0, {}, 0, config);
    ASSERT_TRUE(bare.has_value()) << bare.error().userMessage();
    EXPECT_EQ(bare->chunkLength, 13);
    EXPECT_EQ(bare->predictions.size(), 14u * 4u);
    const std::vector<float> cache(bare->chunkEmbeddings.begin(), bare->chunkEmbeddings.begin() + 6 * 512);
    const auto remembered = models.runMainModel(chunk->chunkFeatures, chunk->chunkLength, cache, 6, {}, 0, config);
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->predictions.size(), 20u * 4u);
    EXPECT_NE(std::vector<float>(remembered->predictions.begin() + 24, remembered->predictions.end()), bare->predictions);

    // The plain output names with float16 embeddings give the same step.
    const auto fallback = loadModels(config, "Sortformer_fallback.mlmodelc")
                              .runMainModel(chunk->chunkFeatures, chunk->chunkLength, {}, 0, {}, 0, config);
    ASSERT_TRUE(fallback.has_value()) << fallback.error().userMessage();
    EXPECT_EQ(fallback->predictions, bare->predictions);
    for (std::size_t i = 0; i < 512; ++i) EXPECT_NEAR(fallback->chunkEmbeddings[i], bare->chunkEmbeddings[i], 0.02f);

    const auto tooLong = models.runMainModel(std::vector<float>(113 * 128, 0.0f), 113, {}, 0, {}, 0, config);
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(tooLong.error().kind, SortformerError::Kind::invalidState);

    EXPECT_EQ(parseDecimalInteger("+6"), 6);
    for (const char* bad : {" 6", "6.0", "", "+", "99999999999999999999"}) EXPECT_FALSE(parseDecimalInteger(bad)) << bad;
}

TEST(SortformerModels, ComputeUnitsAndLoadPaths)
{
    testing::ScopedLogCapture capture;
    constexpr std::uint64_t gib = 1ull << 30;
    struct Case {
        SortformerConfig config;
        std::uint64_t memory;
        MLComputeUnits units;
    };
    auto palettized = SortformerConfig::highContextV2();
    palettized.precision = ModelNames::Sortformer::ModelPrecision::palettized;
    const Case cases[] = {
        {SortformerConfig::highContextV2_1(), 8 * gib, MLComputeUnits::all},
        {SortformerConfig::highContextV2_1(), 8 * gib - gib / 10, MLComputeUnits::cpuOnly},
        {palettized, 4 * gib, MLComputeUnits::all},
        {SortformerConfig::efficientV2_1(), 4 * gib, MLComputeUnits::all},
    };
    for (const auto& c : cases) EXPECT_EQ(SortformerModels::recommendedComputeUnits(c.config, c.memory), c.units);
    EXPECT_TRUE(capture.sink().contains("SortformerModels",
                                        "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to "
                                        "avoid the multi-minute ANE compile hang. Use SortformerConfig.precision = "
                                        ".palettized for an ANE-friendly ~330MB build, or pass computeUnits explicitly "
                                        "to override."));

    // A package compiles first; the compute units are recorded with the model.
    testing::TemporaryFolder folder;
    fs::copy(graph("Sortformer_v2.1.mlmodelc"), folder / "Sortformer.mlpackage", fs::copy_options::recursive);
    const auto packaged =
        SortformerModels::load(SortformerConfig::defaultConfig(), folder / "Sortformer.mlpackage", MLComputeUnits::cpuOnly);
    ASSERT_TRUE(packaged.has_value()) << packaged.error().userMessage();
    EXPECT_EQ(packaged->computeUnits(), MLComputeUnits::cpuOnly);
    fs::remove_all(packaged->mainModel()->folder().parent_path());

    auto noVariant = SortformerConfig::defaultConfig();
    noVariant.modelVariant.reset();
    const auto unsupported = SortformerModels::loadFromHuggingFace(noVariant, folder.path());
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(unsupported.error().userMessage(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
}

TEST(SortformerDiarizer, InitializeRefusesWhatWouldRunWrong)
{
    struct Case {
        const char* name;
        SortformerConfig config;
        std::string text;
    };
    auto negative = SortformerConfig::defaultConfig();
    negative.fifoLen = -1;
    const Case cases[] = {
        {"another variant's geometry", SortformerConfig::balancedV2_1(),
         "Configuration error: Sortformer config mismatch — diarizer config does not match the loaded model. This "
         "produces incorrect and much slower diarization. diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, "
         "spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188). Construct "
         "SortformerDiarizer with the SortformerConfig matching the model variant."},
        {"a negative size", negative, "Configuration error: fifoLen is negative (-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedLogCapture capture;
        SortformerDiarizer diarizer(c.config, DiarizerTimelineConfig::sortformerDefault);
        const auto installed = diarizer.initialize(loadModels());
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().userMessage(), c.text);
        EXPECT_FALSE(diarizer.isAvailable());
    }
    testing::ScopedLogCapture capture;
    SortformerDiarizer matching(SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault);
    ASSERT_TRUE(matching.initialize(loadModels()).has_value());
    EXPECT_EQ(capture.sink().messages("SortformerDiarizerPipeline"),
              std::vector<std::string>{"Sortformer initialized with pre-loaded models"});

    SortformerDiarizer fromPath(SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault);
    ASSERT_TRUE(fromPath.initialize(graph("Sortformer_v2.1.mlmodelc")).has_value());
    EXPECT_TRUE(fromPath.isAvailable());
    EXPECT_TRUE(capture.sink().messages("SortformerDiarizerPipeline").back().starts_with("Sortformer initialized in "));
    const auto missing = fromPath.initialize(graph("Missing.mlmodelc"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, SortformerError::Kind::modelLoadFailed);
    EXPECT_TRUE(fromPath.isAvailable());  // the installed models stay
}

}  // namespace
}  // namespace vocalbrook
