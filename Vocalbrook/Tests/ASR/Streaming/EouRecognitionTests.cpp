// The end-of-utterance recogniser over tiny model sets whose tokens depend on its carried state.

#include "StreamingTestSupport.h"

#include <ScopedVariable.h>
#include <TestFixtures.h>

#include <Vocalbrook/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>

namespace vocalbrook::eoutest {

namespace fs = std::filesystem;
using streamingtest::graphs;

struct Run {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> times;
    std::vector<std::string> pieces;
    std::vector<std::int64_t> eou;
    std::vector<std::string> partials;
    std::vector<std::string> eouTexts;
    std::string final;
    int failures = 0;
};

std::string sizeName(StreamingChunkSize size)
{
    return std::string(streamingChunkSize::modelSubdirectory(size));
}

// Feeds the audio in random buffers, processing after each; a failing window is retried by the
// next call, as a caller's next buffer would.
Run stream(StreamingEouAsrManager& manager, const std::vector<float>& audio, unsigned seed)
{
    Run run;
    manager.setPartialCallback([&](std::string text) { run.partials.push_back(std::move(text)); });
    manager.setEouCallback([&](std::string text) { run.eouTexts.push_back(std::move(text)); });
    streamingtest::inRandomBuffers(audio, seed, [&](const AudioPCMBuffer& buffer) {
        EXPECT_TRUE(manager.appendAudio(buffer));
        while (!manager.processBufferedAudio()) ASSERT_LT(++run.failures, 500);
    });
    run.ids = manager.getTokenIds();
    run.times = manager.getTokenTimestampsMs();
    run.pieces = manager.getRawTokenStrings();
    run.eou = manager.getEouTimestampsMs();
    for (;;) {
        auto final = manager.finish();
        if (final) {
            run.final = *final;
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
        && run.times == expected.at("times").get<std::vector<std::int64_t>>()
        && run.pieces == expected.at("pieces").get<std::vector<std::string>>()
        && run.eou == expected.at("eou").get<std::vector<std::int64_t>>()
        && run.partials == expected.at("partials").get<std::vector<std::string>>()
        && run.eouTexts == expected.at("eouTexts").get<std::vector<std::string>>()
        && run.final == expected.at("final").get<std::string>();
}

void expectReference(const Run& run, const nlohmann::json& expected)
{
    EXPECT_EQ(run.ids, expected.at("ids").get<std::vector<std::int64_t>>());
    EXPECT_EQ(run.times, expected.at("times").get<std::vector<std::int64_t>>());
    EXPECT_EQ(run.pieces, expected.at("pieces").get<std::vector<std::string>>());
    EXPECT_EQ(run.eou, expected.at("eou").get<std::vector<std::int64_t>>());
    EXPECT_EQ(run.partials, expected.at("partials").get<std::vector<std::string>>());
    EXPECT_EQ(run.eouTexts, expected.at("eouTexts").get<std::vector<std::string>>());
    EXPECT_EQ(run.final, expected.at("final").get<std::string>());
}

std::unique_ptr<StreamingEouAsrManager> loaded(StreamingChunkSize size, const fs::path& folder,
                                               StreamingEouOptions options = {})
{
    auto manager = std::make_unique<StreamingEouAsrManager>(MLModelConfiguration{}, size, 1280, false, options);
    const auto result = manager->loadModels(folder);
    EXPECT_TRUE(result) << result.error();
    return manager;
}

TEST(EouRecognition, MatchesTheReferenceLoopInRandomBuffers)
{
    struct Case {
        StreamingChunkSize size;
        bool fused;
        bool newUtterance;
    };
    const Case cases[] = {
        {StreamingChunkSize::ms160, false, false}, {StreamingChunkSize::ms320, false, false},
        {StreamingChunkSize::ms320, false, true},  {StreamingChunkSize::ms320, true, true},
        {StreamingChunkSize::ms1280, false, false}, {StreamingChunkSize::ms1280, true, true},
    };
    const auto audio = streamingtest::threeUtterances();
    unsigned seed = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(sizeName(c.size) + (c.fused ? " fused" : " separate") + (c.newUtterance ? " new-utterance" : ""));
        const fs::path folder = graphs() / "eou" / sizeName(c.size);
        const testing::ScopedVariable fused("BROOK_EOU_FUSED", c.fused ? "1" : nullptr);
        auto manager = loaded(c.size, folder, {c.newUtterance});
        EXPECT_EQ(manager->usesFusedDecoder(), c.fused);
        const auto run = stream(*manager, audio, seed++);
        const auto expected = streamingtest::reference(
            {"eou", folder.string(), sizeName(c.size), std::string("fused=") + (c.fused ? "1" : "0"),
             std::string("new_utterance=") + (c.newUtterance ? "1" : "0")},
            audio);
        expectReference(run, expected);
        EXPECT_FALSE(run.partials.empty());
        EXPECT_EQ(run.failures, 0);
        // At most two tokens share a frame, and the graphs make some frames give two.
        if (!c.newUtterance) {
            std::map<std::int64_t, int> perFrame;
            for (const auto time : run.times) ++perFrame[time];
            int most = 0;
            for (const auto& [time, count] : perFrame) most = std::max(most, count);
            EXPECT_EQ(most, 2);
        }
    }
}

TEST(EouRecognition, EveryUtteranceIsConfirmedOnlyWithTheNewUtteranceOption)
{
    const auto audio = streamingtest::threeUtterances();
    const fs::path folder = graphs() / "eou" / "320ms";
    auto once = loaded(StreamingChunkSize::ms320, folder);
    auto each = loaded(StreamingChunkSize::ms320, folder, {true});
    const auto first = stream(*once, audio, 5);
    const auto all = stream(*each, audio, 5);
    EXPECT_EQ(first.eouTexts.size(), 1u);
    ASSERT_EQ(all.eouTexts.size(), 3u);
    EXPECT_EQ(all.eouTexts[0], first.eouTexts[0]);
    // Each later utterance's text holds only its own words.
    EXPECT_EQ(first.final.find(all.eouTexts[1]) != std::string::npos, true);
    EXPECT_EQ(all.eouTexts[1].find(all.eouTexts[0]), std::string::npos);
    EXPECT_EQ(all.eou.size(), 3u);
}

TEST(EouRecognition, CarriedStateIsRealZeroingItEveryWindowChangesTheResult)
{
    const auto audio = streamingtest::threeUtterances();
    for (const auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
        const fs::path folder = graphs() / "eou" / sizeName(size);
        auto manager = loaded(size, folder, {true});
        const auto run = stream(*manager, audio, 7);
        ASSERT_TRUE(sameAsReference(run, streamingtest::reference(
                                             {"eou", folder.string(), sizeName(size), "new_utterance=1"}, audio)));
        for (const std::string mode : {"zero-caches", "zero-pre-cache", "reset-decoder"}) {
            SCOPED_TRACE(sizeName(size) + " " + mode);
            const auto forgetful = streamingtest::reference(
                {"eou", folder.string(), sizeName(size), "new_utterance=1", "mode=" + mode}, audio);
            EXPECT_FALSE(sameAsReference(run, forgetful));
        }
    }
}

TEST(EouRecognition, AFailedWindowChangesNothingAndItsRetryDecodesItOnce)
{
    // The joint of this set fails at random; every failure is retried by the next call.
    const fs::path folder = graphs() / "eou-flaky" / "320ms";
    const auto audio = streamingtest::threeUtterances();
    auto manager = loaded(StreamingChunkSize::ms320, folder, {true});
    const auto run = stream(*manager, audio, 13);
    EXPECT_GT(run.failures, 3);
    expectReference(run, streamingtest::reference({"eou", folder.string(), "320ms", "new_utterance=1"}, audio));
}

TEST(EouRecognition, WindowsAdvanceByTheShiftAndKeepTheOverlap)
{
    struct Case {
        StreamingChunkSize size;
        std::size_t samples;
        std::int64_t windows;
        std::size_t left;
    };
    const Case cases[] = {
        {StreamingChunkSize::ms320, 10079, 0, 10079}, {StreamingChunkSize::ms320, 10080, 1, 4960},
        {StreamingChunkSize::ms320, 15200, 2, 4960},  {StreamingChunkSize::ms1280, 40960, 2, 0},
        {StreamingChunkSize::ms160, 3840, 2, 1280},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sizeName(c.size) + " " + std::to_string(c.samples));
        auto manager = loaded(c.size, graphs() / "eou" / sizeName(c.size));
        const std::vector<float> silence(c.samples, 0.0f);
        ASSERT_TRUE(manager->appendAudio(streamingtest::monoBuffer(silence)));
        ASSERT_TRUE(manager->processBufferedAudio());
        EXPECT_EQ(manager->processedChunks(), c.windows);
        EXPECT_EQ(manager->bufferedSampleCount(), c.left);
    }
}

TEST(EouRecognition, DebounceConfirmsAfterTheSilenceHasLastedLongEnough)
{
    // Speech in the first five windows; the sixth (ending at 30,720 samples) is the first
    // without tokens and starts the wait; the one ending at 51,200 (1,280 ms on) confirms.
    const auto audio = streamingtest::burstsAndSilences({{true, 25000.0 / 16000.0}, {false, 40000.0 / 16000.0}});
    const fs::path folder = graphs() / "eou" / "320ms";
    auto manager = loaded(StreamingChunkSize::ms320, folder);
    testing::ScopedLogCapture logs;
    int callbacks = 0;
    manager->setEouCallback([&](std::string) { ++callbacks; });  // never calls back in: the recogniser is busy
    std::size_t fed = 0;
    std::vector<std::pair<std::int64_t, bool>> detectedAfterWindow;
    while (fed < audio.size()) {
        const std::size_t count = std::min<std::size_t>(5120, audio.size() - fed);
        ASSERT_TRUE(manager->appendAudio(streamingtest::monoBuffer(std::span<const float>(audio).subspan(fed, count))));
        fed += count;
        ASSERT_TRUE(manager->processBufferedAudio());
        detectedAfterWindow.emplace_back(manager->processedChunks(), manager->eouDetected());
    }
    EXPECT_EQ(manager->getEouTimestampsMs(), std::vector<std::int64_t>{3200});
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(logs.sink().contains("StreamingEOU", "EOU confirmed at chunk 9 (3200ms)"));
    for (const auto& [windows, detected] : detectedAfterWindow) {
        SCOPED_TRACE(windows);
        EXPECT_EQ(detected, windows >= 10);  // P = 51,200 is the tenth window's end
    }
}

TEST(EouRecognition, TokenTimesCountFramesOfEarlierWindows)
{
    const std::int64_t frames[] = {0, 3};
    EXPECT_EQ(StreamingEouAsrManager::computeTokenTimestampsMs(2 * 4, frames, 80),
              (std::vector<std::int64_t>{640, 880}));
}

TEST(EouRecognition, OnlyExactlyOneSelectsTheFusedModel)
{
    const fs::path folder = graphs() / "eou" / "320ms";
    struct Case {
        const char* value;
        bool fused;
    };
    const Case cases[] = {{"1", true}, {"01", false}, {"1 ", false}, {"yes", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const testing::ScopedVariable variable("BROOK_EOU_FUSED", c.value);
        EXPECT_EQ(loaded(StreamingChunkSize::ms320, folder)->usesFusedDecoder(), c.fused);
    }
    // Asked for but absent: a warning, and the separate networks.
    testing::TemporaryFolder copy;
    fs::copy(folder, copy.path(), fs::copy_options::recursive);
    fs::remove_all(copy / "decoder_joint_decision_fused.mlmodelc");
    const testing::ScopedVariable variable("BROOK_EOU_FUSED", "1");
    testing::ScopedLogCapture logs;
    auto manager = loaded(StreamingChunkSize::ms320, copy.path());
    EXPECT_FALSE(manager->usesFusedDecoder());
    EXPECT_TRUE(logs.sink().contains("StreamingEOU", "BROOK_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in "
                                                         + copy.path().string() + "; using reference decoder+joint path"));
}

TEST(EouRecognition, RefusalsAndFailuresSayWhatWentWrong)
{
    StreamingEouAsrManager fresh;
    EXPECT_EQ(fresh.displayName(), "Parakeet EOU 120M (630ms)");
    const std::vector<float> samples(10080, 0.0f);
    ASSERT_TRUE(fresh.appendAudio(streamingtest::monoBuffer(samples)));
    const auto notLoaded = fresh.processBufferedAudio();
    ASSERT_FALSE(notLoaded);
    EXPECT_EQ(notLoaded.error().asrError, ASRError::notInitialized());
    EXPECT_EQ(notLoaded.error().message, "AsrManager not initialized. Call initialize() first.");
    EXPECT_EQ(fresh.bufferedSampleCount(), 10080u);

    testing::TemporaryFolder folder;
    const fs::path source = graphs() / "eou" / "320ms";
    fs::copy(source, folder.path(), fs::copy_options::recursive);
    {
        std::ofstream(folder / "vocab.json") << R"({"1": ["not", "a", "piece"]})";
        StreamingEouAsrManager manager;
        const auto result = manager.loadModels(folder.path());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, StreamingAsrError::Kind::modelLoadFailed);
        EXPECT_NE(result.error().message.find("vocab.json"), std::string::npos);
    }
    {
        fs::remove_all(folder / "joint_decision.mlmodelc");
        StreamingEouAsrManager manager;
        const auto result = manager.loadModels(folder.path());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, StreamingAsrError::Kind::modelLoadFailed);
        EXPECT_NE(result.error().message.find("joint_decision.mlmodelc"), std::string::npos);
    }
}

TEST(EouRecognition, AFusedModelWithoutAStateOutputFailsTheWindowAndChangesNothing)
{
    const testing::ScopedVariable fused("BROOK_EOU_FUSED", "1");
    auto manager = loaded(StreamingChunkSize::ms320, graphs() / "eou-no-c-out" / "320ms");
    ASSERT_TRUE(manager->usesFusedDecoder());
    const auto speech = streamingtest::burstsAndSilences({{true, 1.0}});
    ASSERT_TRUE(manager->appendAudio(streamingtest::monoBuffer(speech)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto failed = manager->processBufferedAudio();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "RNNT decoder missing expected output: c_out");
        EXPECT_EQ(manager->processedChunks(), 0);
        EXPECT_EQ(manager->bufferedSampleCount(), speech.size());
        EXPECT_TRUE(manager->getTokenIds().empty());
    }
}

TEST(EouRecognition, InjectedSilenceMustBeAFiniteNonNegativeDuration)
{
    StreamingEouAsrManager manager;
    for (const double bad : {-0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(manager.injectSilence(bad));
    }
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
    ASSERT_TRUE(manager.injectSilence(0.50004));
    EXPECT_EQ(manager.bufferedSampleCount(), 8000u);
}

TEST(EouRecognition, OtherFormatsAreConvertedAndFinishPadsTheLastWindow)
{
    auto manager = loaded(StreamingChunkSize::ms320, graphs() / "eou" / "320ms");
    const std::vector<float> left(14400, 0.25f), right(14400, -0.25f);
    auto stereo = AudioPCMBuffer::fromChannels(48000.0, {left, right});
    ASSERT_TRUE(stereo);
    ASSERT_TRUE(manager->appendAudio(*stereo));
    EXPECT_EQ(manager->bufferedSampleCount(), 4800u);

    ASSERT_TRUE(manager->reset());
    const std::vector<float> few(100, 0.0f);
    ASSERT_TRUE(manager->appendAudio(streamingtest::monoBuffer(few)));
    const auto text = manager->finish();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    EXPECT_EQ(manager->process(streamingtest::monoBuffer(few)).value_or("x"), "");
}

TEST(EouRecognition, DebugFeaturesAreWrittenAsJson)
{
    StreamingEouAsrManager manager(MLModelConfiguration{}, StreamingChunkSize::ms160, 1280, true);
    ASSERT_TRUE(manager.loadModels(graphs() / "eou" / "160ms"));
    const std::vector<float> samples(2560, 0.0f);
    ASSERT_TRUE(manager.appendAudio(streamingtest::monoBuffer(samples)));
    ASSERT_TRUE(manager.processBufferedAudio());
    testing::TemporaryFolder folder;
    ASSERT_TRUE(manager.saveDebugFeatures(folder / "features.json"));
    std::ifstream in(folder / "features.json");
    const auto document = nlohmann::json::parse(in);
    EXPECT_EQ(document.at("count"), 128 * 17);
    EXPECT_EQ(document.at("mel_features").size(), 128u * 17u);
    EXPECT_NEAR(document.at("mel_features").at(0).get<double>(), std::log(0x1p-24), 1e-4);
}

}  // namespace vocalbrook::eoutest
