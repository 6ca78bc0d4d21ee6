// The recogniser's entry points on scripted models: lengths, padding, roads, results and progress.
#include "ScopedVariable.h"
#include "ScriptedAsrModels.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vocalbrook;
using vocalbrook::testing::ScriptedToken;
namespace fs = std::filesystem;

namespace {

using vocalbrook::testing::ScopedVariable;

class EntryPoints : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<vocalbrook::testing::TemporaryFolder>();
        vocalbrook::testing::writeScriptedModelSet(
            s_folder->path() / "ultra", AsrModelVersion::ultra, {},
            vocalbrook::testing::scriptedVocabulary(AsrModelVersion::ultra,
                                                    {{11, "\u2581Hel"}, {12, "lo"}, {13, "\u2581there"}, {7883, "."}}));
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    static AsrModels models()
    {
        auto loaded = AsrModels::loadLocal(s_folder->path() / "ultra", AsrModelVersion::ultra);
        EXPECT_TRUE(loaded) << loaded.error();
        return *loaded;
    }
    static TdtDecoderState freshState()
    {
        auto state = TdtDecoderState::make(2);
        EXPECT_TRUE(state);
        return *state;
    }

    static inline std::unique_ptr<vocalbrook::testing::TemporaryFolder> s_folder;
    vocalbrook::testing::ScopedLogCapture logs;
    vocalbrook::testing::TemporaryFolder files;
};

}  // namespace

TEST_F(EntryPoints, OneWindowGivesTextTimingsAndConfidence)
{
    const ScopedVariable delay("TDT_EMISSION_DELAY_FRAMES", nullptr);
    AsrManager manager(ASRConfig::defaultConfig(), models());
    TdtDecoderState state = freshState();
    const auto samples = vocalbrook::testing::scriptedAudio(
        48000, {{10, 11, 1, 0.9f}, {11, 12, 2, 0.7f}, {20, 13, 1, 0.8f}, {22, 7883, 1, 1.0f}});
    const auto result = manager.transcribe(samples, state, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "Hello there.");
    EXPECT_FLOAT_EQ(result->confidence, (0.9f + 0.7f + 0.8f + 1.0f) / 4);
    EXPECT_DOUBLE_EQ(result->duration, 3.0);
    ASSERT_TRUE(result->tokenTimings);
    ASSERT_EQ(result->tokenTimings->size(), 4u);
    const TokenTiming& first = result->tokenTimings->front();
    EXPECT_EQ(first.token, " Hel");
    EXPECT_NEAR(first.startTime, 0.72, 1e-9);
    EXPECT_NEAR(first.endTime, 0.80, 1e-9);
    EXPECT_NEAR((*result->tokenTimings)[1].endTime - (*result->tokenTimings)[1].startTime, 0.16, 1e-9);
    // The state carries on: the last token was the sentence end, so no cached output.
    EXPECT_EQ(state.lastToken, 7883);
    EXPECT_EQ(state.timeJump, std::nullopt);

    const ScopedVariable noDelay("TDT_EMISSION_DELAY_FRAMES", "0");
    TdtDecoderState other = freshState();
    const auto undelayed = manager.transcribe(samples, other, std::nullopt);
    ASSERT_TRUE(undelayed);
    EXPECT_NEAR(undelayed->tokenTimings->front().startTime, 0.8, 1e-9);
}

TEST_F(EntryPoints, LengthLimitsAndRoads)
{
    AsrManager manager(ASRConfig::defaultConfig(), models());
    struct Case {
        int samples;
        std::optional<ASRError::Kind> failure;
    };
    const Case cases[] = {{4799, ASRError::Kind::invalidAudioData},
                          {4800, std::nullopt},
                          {240000, std::nullopt},
                          {240001, std::nullopt}};  // chunked
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        TdtDecoderState state = freshState();
        const MLMultiArray::Pointer hidden = state.hiddenState;
        const auto result = manager.transcribe(vocalbrook::testing::scriptedAudio(c.samples, {{0, 11}}), state, std::nullopt);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *c.failure);
            // Nothing decoded: the caller's state is as it was.
            EXPECT_EQ(state.hiddenState, hidden);
            EXPECT_EQ((*state.hiddenState)[0], 0.0);
            EXPECT_EQ(state.lastToken, std::nullopt);
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->text, "Hel");
            // The chunked road neither reads nor advances the caller's state.
            if (c.samples > 240000) {
                EXPECT_EQ(state.lastToken, std::nullopt);
            }
        }
    }
}

TEST_F(EntryPoints, ProgressOfALongInputEndsWithItsError)
{
    AsrManager manager(ASRConfig::defaultConfig(), models());
    auto stream = manager.transcriptionProgressStream();
    const auto start = stream->next();
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, std::optional<double>(0.0));
    TdtDecoderState state = freshState();
    std::stop_source cancel;
    cancel.request_stop();
    const auto result = manager.transcribe(std::vector<float>(240001, 0.0f), state, std::nullopt, cancel.get_token());
    ASSERT_FALSE(result);
    const auto end = stream->next();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().description, result.error().userMessage());
}

TEST_F(EntryPoints, FramesAreAlignedBeforeTheWindowIsFilled)
{
    struct Case {
        int samples;
        bool allow;
        int length;
    };
    const Case cases[] = {{1000, true, 1280},     {4801, true, 5120},     {6400, true, 6400}, {239500, true, 239500},
                          {239000, true, 239360}, {2560, true, 2560},     {1000, false, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        const auto [samples, length] = AsrManager::frameAlignedAudio(std::vector<float>(static_cast<std::size_t>(c.samples), 1.0f), c.allow);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(c.length));
        EXPECT_EQ(samples.back(), c.length == c.samples ? 1.0f : 0.0f);
    }
}

TEST_F(EntryPoints, SilenceOfTheOlderLayoutIsEmptyWithoutRetry)
{
    // A 32000-sample window whose tokens only the full mel length lets through: ultra retries and
    // recovers, and its log line names the policy.
    AsrManager manager(ASRConfig::defaultConfig(), models());
    std::vector<ScriptedToken> script;
    for (int frame = 2; frame < 22; frame += 4) script.push_back({frame, 11, 1, 0.9f, vocalbrook::testing::kGateEncoderFull});
    TdtDecoderState state = freshState();
    const auto recovered = manager.transcribe(vocalbrook::testing::scriptedAudio(32000, script), state, std::nullopt);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_TRUE(logs.sink().contains("ASR", "Empty decode of 2.0 s of speech recovered with the encoderFull length policy: 5 tokens"));

    TdtDecoderState silent = freshState();
    const auto empty = manager.transcribe(std::vector<float>(8000, 0.0f), silent, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_FLOAT_EQ(empty->confidence, 0.1f);
    EXPECT_TRUE(empty->tokenTimings->empty());
}

TEST_F(EntryPoints, RecogniserWithoutModels)
{
    AsrManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_TRUE(manager.melChunkContext());
    TdtDecoderState state = freshState();
    // Availability is checked before the length.
    const auto result = manager.transcribe(std::vector<float>(10, 0.0f), state, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ASRError::Kind::notInitialized);

    AsrManager loaded(ASRConfig::defaultConfig(), models());
    EXPECT_FALSE(loaded.melChunkContext());
    loaded.cleanup();
    EXPECT_FALSE(loaded.isAvailable());
    EXPECT_EQ(loaded.convertTokensToText({11, 12, 999999, 13}), "Hello there");
    EXPECT_EQ(loaded.convertTokensToText({}), "");
    EXPECT_TRUE(logs.sink().contains("ASR", "AsrManager resources cleaned up"));

    AsrModels fused = models();
    fused.version = AsrModelVersion::tdtCtc110m;
    fused.encoder = nullptr;
    EXPECT_TRUE(AsrManager(ASRConfig::defaultConfig(), fused).isAvailable());
    fused.version = AsrModelVersion::v3;
    EXPECT_FALSE(AsrManager(ASRConfig::defaultConfig(), fused).isAvailable());

    const std::vector<float> samples(321, 0.5f);
    const auto input = loaded.preparePreprocessorInput(samples, std::nullopt);
    ASSERT_TRUE(input);
    EXPECT_EQ((*(*input)->featureValue("audio_length")->multiArrayValue())[0], 321.0);
    // A window's audio reaches the preprocessor without a copy.
    EXPECT_EQ((*input)->featureValue("audio_signal")->multiArrayValue()->dataPointer(), samples.data());
}

TEST_F(EntryPoints, FilesUpToTheThresholdStayInMemory)
{
    AudioSourceFactory::setDefaultTemporaryDirectory(files.path());
    ASRConfig config = ASRConfig::defaultConfig();
    config.streamingThreshold = 48000;
    AsrManager manager(config, models());
    struct Case {
        int samples;
        bool inMemory;
    };
    for (const Case& c : {Case{48000, true}, Case{48001, false}}) {
        SCOPED_TRACE(c.samples);
        const fs::path file = files / ("clip" + std::to_string(c.samples) + ".wav");
        // A loud blank frame after the word: the last chunk's read stops at the end of speech, and
        // the final flush queries the last two frames, which would repeat a word written there.
        vocalbrook::testing::writeFloatWav(file, vocalbrook::testing::scriptedAudio(c.samples, {{5, 13}, {8, 0}}));
        TdtDecoderState state = freshState();
        const auto result = manager.transcribe(file, state, std::nullopt);
        if (c.inMemory) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->text, "there");
        } else {
            // The disk-backed road hands every length to the chunk processor: one chunk.
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->text, "there");
        }
    }
    TdtDecoderState state = freshState();
    const auto missing = manager.transcribe(files / "missing.wav", state, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ASRError::Kind::audioFailed);

    const auto buffer = AudioPCMBuffer::fromChannels(16000, {vocalbrook::testing::scriptedAudio(16000, {{3, 11}})});
    ASSERT_TRUE(buffer);
    TdtDecoderState bufferState = freshState();
    const auto fromBuffer = manager.transcribe(*buffer, bufferState, std::nullopt);
    ASSERT_TRUE(fromBuffer) << fromBuffer.error();
    EXPECT_EQ(fromBuffer->text, "Hel");
}

TEST_F(EntryPoints, ChunkDecodeRestartsAtThePreviousTrailingWord)
{
    AsrManager manager(ASRConfig::defaultConfig(), models());
    // The first window: no previous tokens, the carried state is used as it is.
    TdtDecoderState state = freshState();
    const auto first = manager.transcribeChunk(vocalbrook::testing::scriptedAudio(64000, {{3, 11}, {4, 12}, {30, 13}}),
                                               state, {}, std::nullopt, 0, false, std::nullopt);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->tokens, (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(first->timestamps, (std::vector<int>{3, 4, 30}));
    EXPECT_EQ(first->droppedPreviousTokens, 0);

    // The next window starts at global frame 25 and decodes "there" again at its frame 5 (global
    // 30): the decoder restarts 5 frames before it, and the repeated word is dropped.
    TdtDecoderState carried = state;
    const auto next = manager.transcribeChunk(vocalbrook::testing::scriptedAudio(64000, {{5, 13}, {15, 11}}), carried,
                                              first->tokens, first->timestamps, 25, true, std::nullopt);
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(carried.hiddenState, state.hiddenState);  // a fresh state for the restart
    EXPECT_EQ(next->tokens, std::vector<int>{11});
    EXPECT_EQ(next->timestamps, std::vector<int>{15});
    EXPECT_EQ(next->droppedPreviousTokens, 0);
}
