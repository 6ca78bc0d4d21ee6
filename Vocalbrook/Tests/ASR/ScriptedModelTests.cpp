// The decoder, the window pipeline and the entry points on "token in audio" models: the audio
// says which token each frame holds, so every expectation is an exact token, frame and time.
#include "ScopedVariable.h"
#include "ScriptedAsrModels.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

using namespace vocalbrook;
using vocalbrook::testing::ScriptedModelOptions;
using vocalbrook::testing::ScriptedToken;
namespace fs = std::filesystem;

namespace {

using vocalbrook::testing::ScopedVariable;
using vocalbrook::testing::kFrame;

constexpr int kWindow = 240000;

const std::map<int, std::string>& specialPieces()
{
    static const std::map<int, std::string> pieces{
        {7883, "."}, {506, "\u2581the"}, {300, "\u2581le"}, {301, "\u2581\u043f\u0440"}, {400, "\u2581hi"}};
    return pieces;
}

// Model sets are built once per process: each is four python runs.
struct ModelStore {
    vocalbrook::testing::TemporaryFolder folder;
    std::mutex lock;
    std::map<std::string, fs::path> built;

    fs::path get(const std::string& name, AsrModelVersion version, ScriptedModelOptions options = {})
    {
        const std::lock_guard guard(lock);
        if (auto found = built.find(name); found != built.end()) return found->second;
        const fs::path target = folder / name;
        vocalbrook::testing::writeScriptedModelSet(target, version, options,
                                                   vocalbrook::testing::scriptedVocabulary(version, specialPieces()));
        built.emplace(name, target);
        return target;
    }
};

ModelStore& store()
{
    static ModelStore instance;
    return instance;
}

AsrModels loadSet(const std::string& name, AsrModelVersion version, ScriptedModelOptions options = {})
{
    auto models = AsrModels::loadLocal(store().get(name, version, options), version);
    EXPECT_TRUE(models) << models.error();
    return *models;
}

AsrModels ultra()
{
    return loadSet("ultra", AsrModelVersion::ultra);
}

std::vector<float> window(const std::vector<ScriptedToken>& script)
{
    return vocalbrook::testing::scriptedAudio(kWindow, script);
}

// Tokens at consecutive frames, each stepping one frame.
std::vector<ScriptedToken> tokensAt(int firstFrame, int count, int firstToken = 1)
{
    std::vector<ScriptedToken> script;
    for (int i = 0; i < count; ++i) script.push_back({firstFrame + i, firstToken + i, 1, 0.9f});
    return script;
}

TdtDecoderState freshState(int layers = 2)
{
    auto state = TdtDecoderState::make(layers);
    EXPECT_TRUE(state);
    return *state;
}

// Runs of the prediction network since the state was last reset: the scripted network counts them.
double predictorRuns(const TdtDecoderState& state)
{
    return (*state.hiddenState)[0];
}

// Decode options: the real length, then whatever else a case sets.
struct Opts {
    explicit Opts(int originalLength) { options.originalLength = originalLength; }
    Opts& contextFrameAdjustment(int value) { options.contextFrameAdjustment = value; return *this; }
    Opts& isLastChunk(bool value) { options.isLastChunk = value; return *this; }
    Opts& globalFrameOffset(int value) { options.globalFrameOffset = value; return *this; }
    Opts& language(std::optional<Language> value) { options.language = value; return *this; }
    Opts& emitTokensAfterGlobalFrame(int value) { options.emitTokensAfterGlobalFrame = value; return *this; }
    operator WindowDecodeOptions() const { return options; }
    WindowDecodeOptions options;
};

ScriptedModelOptions scriptedOptions(int topK, bool timeMajor)
{
    ScriptedModelOptions options;
    options.topK = topK;
    options.timeMajorEncoder = timeMajor;
    return options;
}

class ScriptedDecoding : public ::testing::Test {
protected:
    std::expected<WindowInferenceResult, ASRError> decode(AsrManager& manager, const std::vector<float>& samples,
                                                          WindowDecodeOptions options, TdtDecoderState& state)
    {
        return manager.executeMLInferenceWithTimings(samples, options, state);
    }

    vocalbrook::testing::ScopedLogCapture logs;
};

}  // namespace

TEST_F(ScriptedDecoding, TokensComeBackAtTheirFramesWithProbabilityAndDuration)
{
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    TdtDecoderState state = freshState();
    const auto samples = window({{3, 11, 2, 0.8f}, {5, 12, 1, 0.95f}, {9, 13, 3, 0.7f}});
    const auto decoded = decode(manager, samples, Opts(20 * kFrame), state);
    ASSERT_TRUE(decoded) << decoded.error();
    const TdtHypothesis& h = decoded->hypothesis;
    EXPECT_EQ(h.ySequence, (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(h.timestamps, (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(h.tokenDurations, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(h.tokenConfidences, (std::vector<float>{0.8f, 0.95f, 0.7f}));
    EXPECT_FLOAT_EQ(h.score, 0.8f + 0.95f + 0.7f);
    EXPECT_EQ(decoded->encoderSequenceLength, 20);
    // Priming plus one run per token; the cached output of the last token is not kept.
    EXPECT_EQ(predictorRuns(state), 4.0);
    EXPECT_EQ(state.lastToken, 13);
    EXPECT_EQ((*state.cellState)[0], 13.0);
    EXPECT_EQ(state.timeJump, 0);  // blanks carried decoding exactly to the end
    EXPECT_EQ(state.predictorOutput, nullptr);
}

TEST_F(ScriptedDecoding, BothEncoderLayoutsDecodeAlike)
{
    const auto samples = window(tokensAt(2, 5, 40));
    std::vector<std::vector<int>> results;
    for (bool timeMajor : {false, true}) {
        AsrManager manager(ASRConfig::defaultConfig(),
                           loadSet(timeMajor ? "ultra-time-major" : "ultra", AsrModelVersion::ultra,
                                   scriptedOptions(0, timeMajor)));
        TdtDecoderState state = freshState();
        const auto decoded = decode(manager, samples, Opts(10 * kFrame), state);
        ASSERT_TRUE(decoded) << decoded.error();
        results.push_back(decoded->hypothesis.ySequence);
        results.push_back(decoded->hypothesis.timestamps);
    }
    EXPECT_EQ(results[0], (std::vector<int>{40, 41, 42, 43, 44}));
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(results[1], results[3]);
}

TEST_F(ScriptedDecoding, StartFrameFollowsTheCarriedJump)
{
    struct Case {
        const char* name;
        std::optional<int> timeJump;
        int adjustment;
        int firstFrame;
    };
    const Case cases[] = {
        {"no jump carried: the adjustment", std::nullopt, 4, 4},
        {"exactly zero: past the shared overlap", 0, 0, 25},
        {"negative jump made good", -3, 3, 0},
        {"negative sum starts at 0", -5, 2, 0},
    };
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    const auto samples = window(tokensAt(0, 40));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtDecoderState state = freshState();
        state.timeJump = c.timeJump;
        const auto decoded
            = decode(manager, samples, Opts(60 * kFrame).contextFrameAdjustment(c.adjustment), state);
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_FALSE(decoded->hypothesis.timestamps.empty());
        EXPECT_EQ(decoded->hypothesis.timestamps.front(), c.firstFrame);
    }
}

TEST_F(ScriptedDecoding, StartBeyondTheAudioLeavesTheStateAlone)
{
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    TdtDecoderState state = freshState();
    state.timeJump = 30;
    const auto decoded = decode(manager, window(tokensAt(0, 10)), Opts(20 * kFrame), state);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->hypothesis.ySequence.empty());
    EXPECT_EQ(state.timeJump, 30);
    EXPECT_EQ(predictorRuns(state), 0.0);
}

TEST_F(ScriptedDecoding, TheTokenLimitCutsTheWindowAndSaysWhatWasLeft)
{
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    TdtDecoderState state = freshState();
    const auto decoded = decode(manager, window(tokensAt(0, 160)), Opts(kWindow), state);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->hypothesis.ySequence.size(), 150u);
    EXPECT_EQ(decoded->hypothesis.ySequence.back(), 150);
    // The 151st token at frame 150 was found and dropped; decoding resumes after it next time.
    EXPECT_EQ(state.timeJump, 151 - 188);
    EXPECT_TRUE(logs.sink().contains("TDT", "Token limit of 150 reached at frame 150: 38 of 188 frames left undecoded"));
}

TEST_F(ScriptedDecoding, ZeroDurationTokensAndTheSameFrameLimit)
{
    // Token 21 of duration 0 at frame 10, token 22 at frame 11.
    const auto samples = window({{10, 21, 0, 0.9f}, {11, 22, 1, 0.9f}});
    struct Case {
        int maxSymbolsPerStep;
        std::vector<int> tokens;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {10, {21, 21, 22}, {10, 10, 11}},  // the second zero-duration token is moved on one frame
        {2, {21, 21}, {10, 10}},  // the limit is reached: decoding jumps to frame 12
        {1, {21, 22}, {10, 11}},  // every token forces one extra frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSymbolsPerStep);
        ASRConfig config = ASRConfig::defaultConfig();
        config.tdtConfig.maxSymbolsPerStep = c.maxSymbolsPerStep;
        AsrManager manager(config, ultra());
        TdtDecoderState state = freshState();
        const auto decoded = decode(manager, samples, Opts(20 * kFrame), state);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->hypothesis.ySequence, c.tokens);
        EXPECT_EQ(decoded->hypothesis.timestamps, c.frames);
    }
}

TEST_F(ScriptedDecoding, TokensBeforeTheThresholdAreSuppressedButFedToTheNetwork)
{
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    TdtDecoderState state = freshState();
    const auto decoded = decode(manager, window({{2, 31}, {5, 32}, {12, 33}}),
                                Opts(20 * kFrame).globalFrameOffset(90).emitTokensAfterGlobalFrame(100),
                                state);
    ASSERT_TRUE(decoded) << decoded.error();
    const TdtHypothesis& h = decoded->hypothesis;
    EXPECT_EQ(h.suppressedTokens, (std::vector<int>{31, 32}));
    EXPECT_EQ(h.suppressedTimestamps, (std::vector<int>{92, 95}));
    EXPECT_EQ(h.ySequence, (std::vector<int>{33}));
    EXPECT_EQ(h.timestamps, (std::vector<int>{102}));
    EXPECT_EQ(predictorRuns(state), 4.0);
}

TEST_F(ScriptedDecoding, EndOfAudioStepsReexamineTheLastFramesAndStopAfterTheBlankLimit)
{
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    // A token on the last frame steps past the end: only the last window's end steps find it.
    const auto lastFrame = window({{19, 44, 1, 0.9f}});
    for (bool last : {false, true}) {
        SCOPED_TRACE(last);
        TdtDecoderState state = freshState();
        const auto decoded = decode(manager, lastFrame, Opts(20 * kFrame).isLastChunk(last), state);
        ASSERT_TRUE(decoded) << decoded.error();
        if (!last) {
            EXPECT_TRUE(decoded->hypothesis.ySequence.empty());
            EXPECT_EQ(state.timeJump, 0);
        } else {
            // Candidates cycle over [t, L−1, L−2]: frame 18 is silent, so every third step is blank.
            EXPECT_EQ(decoded->hypothesis.ySequence, std::vector<int>(7, 44));
            EXPECT_EQ(decoded->hypothesis.timestamps.front(), 19);
            EXPECT_EQ(state.timeJump, std::nullopt);
        }
    }
    // All silent, with a carried last token and no cached output: every step runs the network
    // once, and the end steps stop after the blank limit.
    for (int limit : {5, 3}) {
        SCOPED_TRACE(limit);
        ASRConfig config = ASRConfig::defaultConfig();
        config.tdtConfig.consecutiveBlankLimit = limit;
        AsrManager limited(config, ultra());
        TdtDecoderState state = freshState();
        state.lastToken = 9;
        const auto decoded = decode(limited, window({}), Opts(20 * kFrame).isLastChunk(true), state);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_TRUE(decoded->hypothesis.ySequence.empty());
        EXPECT_EQ(predictorRuns(state), 1.0 + limit);
        EXPECT_EQ(state.lastToken, 9);
    }
}

TEST_F(ScriptedDecoding, FrenchBlockListAndScriptFilterUseTheTopKCandidates)
{
    AsrManager manager(ASRConfig::defaultConfig(), loadSet("ultra-topk", AsrModelVersion::ultra, scriptedOptions(2, false)));
    struct Case {
        const char* name;
        std::optional<Language> language;
        ScriptedToken token;
        int expected;
        float probability;
    };
    const float french = static_cast<float>(std::exp(3.0 - 5.0) / (1.0 + std::exp(3.0 - 5.0)));
    const float russian = static_cast<float>(std::exp(2.0 - 4.0) / (1.0 + std::exp(2.0 - 4.0)));
    const Case cases[] = {
        {"French replaces a blocked English token", Language::french, {4, 506, 1, 0.9f, 0, {506, 300}, {5.0f, 3.0f}}, 300, french},
        {"no language, no correction", std::nullopt, {4, 506, 1, 0.9f, 0, {506, 300}, {5.0f, 3.0f}}, 506, 0.9f},
        {"English keeps it", Language::english, {4, 506, 1, 0.9f, 0, {506, 300}, {5.0f, 3.0f}}, 506, 0.9f},
        {"Russian takes the Cyrillic candidate", Language::russian, {4, 400, 1, 0.9f, 0, {400, 301}, {4.0f, 2.0f}}, 301, russian},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtDecoderState state = freshState();
        const auto decoded
            = decode(manager, window({c.token}), Opts(10 * kFrame).language(c.language), state);
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_EQ(decoded->hypothesis.ySequence.size(), 1u);
        EXPECT_EQ(decoded->hypothesis.ySequence[0], c.expected);
        EXPECT_NEAR(decoded->hypothesis.tokenConfidences[0], c.probability, 1e-6);
    }
    // A joint without top-K outputs and a language: no correction, no error.
    AsrManager plain(ASRConfig::defaultConfig(), ultra());
    TdtDecoderState state = freshState();
    const auto decoded = decode(plain, window({{4, 506}}), Opts(10 * kFrame).language(Language::french), state);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->hypothesis.ySequence, std::vector<int>{506});
}

TEST_F(ScriptedDecoding, SentenceEndDropsTheCachedPredictionOutput)
{
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    for (int lastToken : {7883, 12}) {
        SCOPED_TRACE(lastToken);
        TdtDecoderState state = freshState();
        state.lastToken = 5;
        auto cached = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
        state.predictorOutput = *cached;
        const auto decoded = decode(manager, window({{3, 11}, {6, lastToken}}), Opts(20 * kFrame), state);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(state.lastToken, lastToken);
        EXPECT_EQ(state.predictorOutput, lastToken == 7883 ? nullptr : *cached);
    }
}

TEST_F(ScriptedDecoding, EmptyDecodesAreRetriedUnderEachLengthPolicyInTurn)
{
    constexpr int actual = 50 * kFrame;  // 64000 samples; trimming keeps 47 frames
    struct Case {
        int gate;
        bool poisonTail;
        std::string policy;
    };
    const Case cases[] = {
        {vocalbrook::testing::kGateEncoderFull, false, "encoderFull"},
        {vocalbrook::testing::kGatePreprocessorFull, false, "preprocessorFull"},
        {0, true, "trimmedTail"},
        {vocalbrook::testing::kGateEncoderFull, true, "encoderFull+trimmedTail"},
        {vocalbrook::testing::kGatePreprocessorFull, true, "preprocessorFull+trimmedTail"},
    };
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        logs.sink();
        std::vector<ScriptedToken> script;
        for (int frame : {5, 8, 11}) script.push_back({frame, 60 + frame, 1, 0.9f, c.gate});
        auto samples = window(script);
        if (c.poisonTail) vocalbrook::testing::poisonFrame(samples, 48);
        TdtDecoderState state = freshState();
        const auto decoded = decode(manager, samples, Opts(actual), state);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->hypothesis.ySequence, (std::vector<int>{65, 68, 71}));
        EXPECT_EQ(state.lastToken, 71);
        EXPECT_TRUE(logs.sink().contains(
            "ASR", "Empty decode of 4.0 s of speech recovered with the " + c.policy + " length policy: 3 tokens"));
    }
}

TEST_F(ScriptedDecoding, TrimmingCutsTheTailToWholeFramesAboveTheFloor)
{
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    struct Case {
        int actual;
        int poisonFrame;
        std::vector<int> tokenFrames;
        std::vector<int> expectedFrames;
        int sequenceLength;
    };
    const Case cases[] = {
        // 200000 samples: 157 frames; trimmed to 195840 (153 frames), so frame 154 is silenced.
        {200000, 155, {100, 151, 154}, {100, 151}, 153},
        // 33000 samples: the 32000 floor keeps 25 frames.
        {33000, 25, {3, 20, 23}, {3, 20, 23}, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actual);
        std::vector<ScriptedToken> script;
        for (int frame : c.tokenFrames) script.push_back({frame, frame + 1, 1, 0.9f});
        auto samples = window(script);
        vocalbrook::testing::poisonFrame(samples, c.poisonFrame);
        TdtDecoderState state = freshState();
        const auto decoded = decode(manager, samples, Opts(c.actual), state);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->hypothesis.timestamps, c.expectedFrames);
        EXPECT_EQ(decoded->encoderSequenceLength, c.sequenceLength);
    }
}

TEST_F(ScriptedDecoding, RecoveryNeedsLoudLongAudioAndACredibleResult)
{
    // One recovered token is not credible: the empty first result stands and the state is as it left it.
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    TdtDecoderState state = freshState();
    const auto decoded = decode(manager, window({{5, 70, 1, 0.9f, vocalbrook::testing::kGateEncoderFull}}),
                                Opts(50 * kFrame), state);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->hypothesis.ySequence.empty());
    EXPECT_EQ(state.lastToken, std::nullopt);

    // The older layouts are never retried.
    AsrManager older(ASRConfig::defaultConfig(), loadSet("v2", AsrModelVersion::v2));
    TdtDecoderState olderState = freshState();
    std::vector<ScriptedToken> gated;
    for (int frame : {5, 8}) gated.push_back({frame, 60 + frame, 1, 0.9f, vocalbrook::testing::kGateEncoderFull});
    const auto notRetried = decode(older, window(gated), Opts(50 * kFrame), olderState);
    ASSERT_TRUE(notRetried);
    EXPECT_TRUE(notRetried->hypothesis.ySequence.empty());

    const std::vector<float> loud(32000, 0.1f);
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(loud, 32000));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(31999, 0.5f), 31999));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(32000, 0.0f), 32000));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(kWindow, 0.5f), 20000));
    // RMS right at the single-precision 0.003 counts; just below does not.
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(32000, 0.003f), 32000));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(32000, 0.00299f), 32000));

    TdtHypothesis h;
    h.ySequence = {1};
    h.tokenConfidences = {1.0f};
    EXPECT_FALSE(AsrManager::recoveryIsCredible(h));
    h.ySequence = {1, 2};
    h.tokenConfidences = {0.7f, 0.7f};
    EXPECT_TRUE(AsrManager::recoveryIsCredible(h));
    h.tokenConfidences = {0.9f, 0.4f};
    EXPECT_FALSE(AsrManager::recoveryIsCredible(h));
}

TEST_F(ScriptedDecoding, ModelVersionsCarryTheirBlankWidthAndLayers)
{
    struct Case {
        AsrModelVersion version;
        int blank;
        int hidden;
        int layers;
    };
    const Case cases[] = {{AsrModelVersion::ultra, 8192, 1024, 2},
                          {AsrModelVersion::v2, 1024, 1024, 2},
                          {AsrModelVersion::tdtCtc110m, 1024, 512, 1},
                          {AsrModelVersion::tdtJa, 3072, 1024, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.version));
        EXPECT_EQ(asrModelVersion::blankId(c.version), c.blank);
        EXPECT_EQ(asrModelVersion::encoderHiddenSize(c.version), c.hidden);
        EXPECT_EQ(asrModelVersion::decoderLayers(c.version), c.layers);
        AsrManager manager(ASRConfig::defaultConfig(), loadSet(std::string(toString(c.version)), c.version));
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_EQ(manager.decoderLayerCount(), c.layers);
        TdtDecoderState state = freshState(c.layers);
        // A token id one below the blank is a real token; silence decodes to the version's blank.
        const auto decoded = decode(manager, window({{4, c.blank - 1}, {6, 17}}), Opts(10 * kFrame), state);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->hypothesis.ySequence, (std::vector<int>{c.blank - 1, 17}));
        EXPECT_EQ(state.hiddenState->shape()[0], c.layers);
    }
}

TEST_F(ScriptedDecoding, LanguageHintsOfTheOlderLayoutsAreLoggedAndIgnored)
{
    struct Case {
        AsrModelVersion version;
        std::string message;
    };
    const Case cases[] = {
        {AsrModelVersion::v2,
         "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."},
        {AsrModelVersion::tdtJa,
         "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; Japanese "
         "output is always kept."},
        {AsrModelVersion::ultra, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.version));
        const vocalbrook::testing::ScopedLogCapture capture;
        AsrManager manager(ASRConfig::defaultConfig(), loadSet(std::string(toString(c.version)), c.version));
        TdtDecoderState state = freshState();
        ASSERT_TRUE(decode(manager, window({{4, 17}}), Opts(10 * kFrame).language(Language::french), state));
        const auto lines = const_cast<vocalbrook::testing::ScopedLogCapture&>(capture).sink().messages("ASR");
        const auto ignored = std::count_if(lines.begin(), lines.end(),
                                           [](const std::string& line) { return line.starts_with("Ignoring"); });
        EXPECT_EQ(ignored, c.message.empty() ? 0 : 1);
        if (!c.message.empty()) {
            EXPECT_TRUE(const_cast<vocalbrook::testing::ScopedLogCapture&>(capture).sink().contains("ASR", c.message));
        }
    }
}

TEST_F(ScriptedDecoding, CancellationStopsTheDecode)
{
    AsrManager manager(ASRConfig::defaultConfig(), ultra());
    TdtDecoderState state = freshState();
    std::stop_source stop;
    stop.request_stop();
    const auto decoded
        = manager.executeMLInferenceWithTimings(window(tokensAt(0, 5)), Opts(10 * kFrame), state, stop.get_token());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, ASRError::Kind::cancelled);
}

TEST(DecodeWorkspace, WritesPredictionOutputsOnlyIntoArraysNothingElseHolds)
{
    const AsrModels models = ultra();
    TdtDecodeWorkspace workspace;
    const auto next = [&] {
        auto array = workspace.freeProjection(*models.decoder);
        EXPECT_TRUE(array) << array.error();
        return *array;
    };
    // A decoder state keeps the first output; the second must go elsewhere.
    const MLMultiArray::Pointer kept = next();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->shape(), (std::vector<std::int64_t>{1, 640, 1}));
    MLMultiArray::Pointer passing = next();
    EXPECT_NE(passing, kept);
    // Once let go, an array serves again.
    const MLMultiArray* released = passing.get();
    passing.reset();
    EXPECT_EQ(next().get(), released);
    for (int i = 0; i < 20; ++i) EXPECT_NE(next(), kept);
    // A model that declares no fixed "decoder" output gets none.
    EXPECT_FALSE(*TdtDecodeWorkspace().freeProjection(*models.joint));
}

TEST(JointDecisionReader, RejectsOutputsOfTheWrongShapeOrType)
{
    const auto array = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
        return MLFeatureValue::fromMultiArray(*MLMultiArray::make(std::move(shape), type));
    };
    using Features = std::map<std::string, MLFeatureValue, std::less<>>;
    const auto scalars = [&] {
        return Features{{"token_id", array({1, 1, 1}, MLMultiArrayDataType::int32)},
                        {"token_prob", array({1, 1, 1}, MLMultiArrayDataType::float32)},
                        {"duration", array({1, 1, 1}, MLMultiArrayDataType::int32)}};
    };
    struct Case {
        const char* name;
        Features features;
        bool needsTopK;
        std::string message;
    };
    std::vector<Case> cases;
    {
        Features f = scalars();
        f.insert_or_assign("token_id", array({1, 1, 2}, MLMultiArrayDataType::int32));
        cases.push_back({"two token ids", f, false, "Joint decision returned unexpected tensor shapes"});
    }
    {
        Features f = scalars();
        f.erase("duration");
        f.insert_or_assign("token_id", array({1, 1, 2}, MLMultiArrayDataType::int32));
        cases.push_back({"no duration, before the shape check", f, false, "Joint decision output missing duration"});
    }
    {
        Features f = scalars();
        f.emplace("top_k_ids", array({1, 1, 2}, MLMultiArrayDataType::int32));
        cases.push_back({"ids without logits", f, true,
                         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"});
    }
    {
        Features f = scalars();
        f.emplace("top_k_ids", array({1, 1, 2}, MLMultiArrayDataType::float32));
        f.emplace("top_k_logits", array({1, 1, 2}, MLMultiArrayDataType::float32));
        cases.push_back({"float ids", f, true, "Expected Int32 for top_k_ids, got 65568"});
    }
    {
        Features f = scalars();
        f.emplace("top_k_ids", array({1, 1, 5}, MLMultiArrayDataType::int32));
        f.emplace("top_k_logits", array({1, 1, 4}, MLMultiArrayDataType::float32));
        cases.push_back({"length mismatch", f, true, "Joint decision top-K length mismatch: 5 vs 4"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = TdtModelInference::readDecision(MLDictionaryFeatureProvider(c.features), c.needsTopK);
        ASSERT_FALSE(decision);
        EXPECT_EQ(decision.error().message, c.message);
    }
    const auto neither = TdtModelInference::readDecision(MLDictionaryFeatureProvider(scalars()), true);
    ASSERT_TRUE(neither);
    EXPECT_FALSE(neither->topKIds);
}
