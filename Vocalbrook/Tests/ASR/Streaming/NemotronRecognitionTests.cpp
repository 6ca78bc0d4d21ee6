// The English Nemotron recogniser over tiny model sets whose tokens depend on its carried state.

#include "StreamingTestSupport.h"

#include <TestFixtures.h>

#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

namespace vocalbrook::nemotrontest {

namespace fs = std::filesystem;
using streamingtest::graphs;

struct Run {
    std::vector<std::int64_t> ids;
    std::vector<double> starts;
    std::vector<std::string> partials;
    std::string final;
    std::vector<double> finalStarts;
    int failures = 0;
};

std::vector<double> startsOf(const std::vector<TokenTiming>& timings)
{
    std::vector<double> starts;
    for (const auto& timing : timings) {
        starts.push_back(std::round(timing.startTime * 1e6) / 1e6);
        EXPECT_NEAR(timing.endTime - timing.startTime, 0.08, 1e-9);
        EXPECT_EQ(timing.confidence, 1.0f);
    }
    return starts;
}

Run stream(StreamingNemotronAsrManager& manager, const std::vector<float>& audio, unsigned seed)
{
    Run run;
    manager.setPartialTranscriptCallback([&](std::string text) { run.partials.push_back(std::move(text)); });
    streamingtest::inRandomBuffers(audio, seed, [&](const AudioPCMBuffer& buffer) {
        EXPECT_TRUE(manager.appendAudio(buffer));
        while (!manager.processBufferedAudio()) ASSERT_LT(++run.failures, 500);
    });
    run.ids = manager.getTokenIds();
    run.starts = startsOf(manager.getTokenTimings());
    for (;;) {
        auto finished = manager.finishWithTokenTimings();
        if (finished) {
            run.final = finished->text;
            run.finalStarts = startsOf(finished->timings);
            break;
        }
        EXPECT_LT(++run.failures, 500);
        if (run.failures >= 500) break;
    }
    return run;
}

bool sameAsReference(const Run& run, const nlohmann::json& expected)
{
    return run.ids == expected.at("ids").get<std::vector<std::int64_t>>()
        && run.starts == expected.at("starts").get<std::vector<double>>()
        && run.partials == expected.at("partials").get<std::vector<std::string>>()
        && run.final == expected.at("final").get<std::string>()
        && run.finalStarts == expected.at("finalStarts").get<std::vector<double>>();
}

void expectReference(const Run& run, const nlohmann::json& expected)
{
    EXPECT_EQ(run.ids, expected.at("ids").get<std::vector<std::int64_t>>());
    EXPECT_EQ(run.starts, expected.at("starts").get<std::vector<double>>());
    EXPECT_EQ(run.partials, expected.at("partials").get<std::vector<std::string>>());
    EXPECT_EQ(run.final, expected.at("final").get<std::string>());
    EXPECT_EQ(run.finalStarts, expected.at("finalStarts").get<std::vector<double>>());
}

std::unique_ptr<StreamingNemotronAsrManager> loaded(const fs::path& folder)
{
    auto manager = std::make_unique<StreamingNemotronAsrManager>();
    const auto result = manager->loadModels(folder);
    EXPECT_TRUE(result) << result.error();
    return manager;
}

TEST(NemotronRecognition, MatchesTheReferenceLoopInRandomBuffers)
{
    const auto audio = streamingtest::threeUtterances();
    unsigned seed = 21;
    // 560 ms decodes with the separate decoder and joint; the 2240 ms set has a fused model,
    // and a separate joint that would pick other tokens.
    for (const std::string size : {"560ms", "2240ms"}) {
        SCOPED_TRACE(size);
        const fs::path folder = graphs() / "nemotron" / size;
        auto manager = loaded(folder);
        EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (" + size + ")");
        const auto run = stream(*manager, audio, seed++);
        const auto expected = streamingtest::reference({"nemotron", folder.string()}, audio);
        expectReference(run, expected);
        EXPECT_FALSE(run.ids.empty());
        EXPECT_EQ(run.failures, 0);
        EXPECT_TRUE(manager->getPartialTranscript().empty());
        EXPECT_TRUE(manager->getTokenTimings().empty());
    }
}

TEST(NemotronRecognition, CarriedStateIsRealZeroingItEveryChunkChangesTheResult)
{
    const auto audio = streamingtest::threeUtterances();
    for (const std::string size : {"560ms", "2240ms"}) {
        const fs::path folder = graphs() / "nemotron" / size;
        auto manager = loaded(folder);
        const auto run = stream(*manager, audio, 3);
        ASSERT_TRUE(sameAsReference(run, streamingtest::reference({"nemotron", folder.string()}, audio)));
        for (const std::string mode : {"zero-caches", "zero-mel-cache", "reset-decoder"}) {
            SCOPED_TRACE(size + " " + mode);
            EXPECT_FALSE(sameAsReference(run, streamingtest::reference({"nemotron", folder.string(), "mode=" + mode}, audio)));
        }
    }
}

TEST(NemotronRecognition, AFailedChunkChangesNothingAndItsRetryDecodesItOnce)
{
    const fs::path folder = graphs() / "nemotron-flaky" / "560ms";
    const auto audio = streamingtest::threeUtterances();
    auto manager = loaded(folder);
    const auto run = stream(*manager, audio, 17);
    EXPECT_GT(run.failures, 3);
    expectReference(run, streamingtest::reference({"nemotron", folder.string()}, audio));
}

TEST(NemotronRecognition, TokenTimesCountFromTheStreamStartAcrossFinishes)
{
    // All speech: the fifth 560 ms chunk starts at frame 28, and its frame 3 is 2.48 s.
    const auto audio = streamingtest::burstsAndSilences({{true, 3.0}}, 1);
    const fs::path folder = graphs() / "nemotron" / "560ms";
    auto manager = loaded(folder);
    const auto run = stream(*manager, audio, 2);
    expectReference(run, streamingtest::reference({"nemotron", folder.string()}, audio));
    EXPECT_EQ(std::count(run.finalStarts.begin(), run.finalStarts.end(), 2.48), 3);
    // Frame 1 of every chunk never gives the blank: ten tokens, then the next frame.
    EXPECT_EQ(std::count(run.finalStarts.begin(), run.finalStarts.end(), 0.08), 10);

    // After a finish the stream goes on: times keep counting; a reset starts them over.
    ASSERT_TRUE(manager->appendAudio(streamingtest::monoBuffer(std::span<const float>(audio).first(8960))));
    ASSERT_TRUE(manager->processBufferedAudio());
    const auto after = manager->getTokenTimings();
    ASSERT_FALSE(after.empty());
    EXPECT_GE(after.front().startTime, 3.3);
    ASSERT_TRUE(manager->reset());
    ASSERT_TRUE(manager->appendAudio(streamingtest::monoBuffer(std::span<const float>(audio).first(8960))));
    ASSERT_TRUE(manager->processBufferedAudio());
    ASSERT_FALSE(manager->getTokenTimings().empty());
    EXPECT_LT(manager->getTokenTimings().front().startTime, 0.6);
    const auto second = manager->finishWithTokenTimings();
    ASSERT_TRUE(second);
    const auto third = manager->finishWithTokenTimings();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->text, "");
    EXPECT_TRUE(third->timings.empty());
}

TEST(NemotronRecognition, BuffersHoldWhatDoesNotFillAChunk)
{
    auto manager = loaded(graphs() / "nemotron" / "560ms");
    const std::vector<float> samples(8960 * 5 / 2, 0.0f);
    const auto text = manager->process(streamingtest::monoBuffer(samples));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->bufferedSampleCount(), 4480u);
    ASSERT_TRUE(manager->finish());
    EXPECT_EQ(manager->processedChunks(), 3);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
}

TEST(NemotronRecognition, LoadingRefusesAnAllZeroEncoderAndSaysWhatIsMissing)
{
    StreamingNemotronAsrManager fresh;
    EXPECT_EQ(fresh.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(fresh.getPartialTranscript(), "");
    const std::vector<float> samples(100, 0.0f);
    EXPECT_TRUE(fresh.appendAudio(streamingtest::monoBuffer(samples)));
    const auto notLoaded = fresh.process(streamingtest::monoBuffer(samples));
    ASSERT_FALSE(notLoaded);
    EXPECT_EQ(notLoaded.error().asrError, ASRError::notInitialized());

    StreamingNemotronAsrManager zero;
    const auto refused = zero.loadModels(graphs() / "nemotron-zero" / "560ms");
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().asrError);
    EXPECT_EQ(refused.error().asrError->kind, ASRError::Kind::encoderInstantiationFailed);
    EXPECT_EQ(refused.error().message,
              "Encoder ANE program failed to instantiate: Nemotron int8 encoder returned all-zero output on a "
              "load-time probe; re-download or update the encoder model.");

    testing::TemporaryFolder folder;
    fs::copy(graphs() / "nemotron" / "560ms", folder.path(), fs::copy_options::recursive);
    fs::remove_all(folder / "joint.mlmodelc");
    StreamingNemotronAsrManager broken;
    const auto missing = broken.loadModels(folder.path());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("joint.mlmodelc"), std::string::npos);
}

TEST(NemotronRecognition, TheProbePatternCyclesEverySeventeenElements)
{
    EXPECT_FLOAT_EQ(StreamingNemotronAsrManager::probeValue(0), 0.1f);
    EXPECT_FLOAT_EQ(StreamingNemotronAsrManager::probeValue(1), 0.11f);
    EXPECT_FLOAT_EQ(StreamingNemotronAsrManager::probeValue(2), 0.12f);
    EXPECT_FLOAT_EQ(StreamingNemotronAsrManager::probeValue(16), 0.26f);
    EXPECT_EQ(StreamingNemotronAsrManager::probeValue(17), StreamingNemotronAsrManager::probeValue(0));
}

TEST(NemotronConfiguration, MetadataKeysFallBackToTheShorterModelsValues)
{
    testing::TemporaryFolder folder;
    const auto read = [&](std::string_view json) {
        std::ofstream(folder / "metadata.json") << json;
        return NemotronStreamingConfig::load(folder / "metadata.json");
    };
    const auto empty = read("{}");
    ASSERT_TRUE(empty);
    NemotronStreamingConfig expected;
    expected.chunkMelFrames = 112;
    expected.chunkMs = 1120;
    expected.totalMelFrames = 121;
    EXPECT_EQ(*empty, expected);
    EXPECT_EQ(NemotronStreamingConfig{}.chunkSamples(), 35840);
    EXPECT_EQ(empty->chunkSamples(), 17920);

    const auto mistyped = read(R"({"chunk_mel_frames": "56", "cache_time_shape": 8, "cache_channel_shape": [1, 2], "blank_idx": 7})");
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(mistyped->chunkMelFrames, 112);
    EXPECT_EQ(mistyped->cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(mistyped->cacheChannelShape, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(mistyped->blankIdx, 7);

    const auto list = read("[1, 2]");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "ASR processing failed: Invalid metadata.json format");
    EXPECT_FALSE(read("{"));
    EXPECT_FALSE(read(R"({"chunk_mel_frames": 0})"));
    EXPECT_FALSE(read(R"({"chunk_mel_frames": 9223372036854775807})"));
    EXPECT_FALSE(NemotronStreamingConfig::load(folder / "absent.json"));
}

}  // namespace vocalbrook::nemotrontest
