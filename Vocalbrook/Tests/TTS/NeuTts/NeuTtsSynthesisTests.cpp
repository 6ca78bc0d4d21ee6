#include "NeuTtsPackFixture.h"
#include "TestFixtures.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsManager.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsPrompt.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsSynthesizer.h>
#include <Vocalbrook/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h>
#include <Vocalbrook/TTS/Shared/SplitMix64.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <thread>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using S = NeuTtsSynthesisError;
using testing::neuTtsEnd;
using testing::neuTtsSpeech0;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// ---- Sampling ----

TEST(NeuTtsSampling, SplitMix64TakesSeedZeroAsItIs)
{
    // The published sequence: no replacement for a zero seed.
    SplitMix64 zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFULL);
    SplitMix64 other(0xDEADBEEFCAFEBABEULL);
    EXPECT_EQ(other.next(), 0x0D7D93560D1929D2ULL);
}

TEST(NeuTtsSampling, TopOneIsGreedyAndTheExcludedTokenNeverComes)
{
    SplitMix64 rng(7);
    const std::vector<float> logits{1, 9, 3, 9, 2};
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, 1.0F, std::nullopt, rng), 1);  // earliest of the equal largest
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, 1.0F, 1, rng), 3);
    // Temperature 0 acts as 1e-6: the weaker candidate's weight vanishes, whatever the draw.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        SplitMix64 draw(seed);
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{0.0F, 0.5F}, 2, 0.0F, std::nullopt, draw), 1);
    }
}

TEST(NeuTtsSampling, WalksTheSlotsInTheirOwnOrder)
{
    // Slots end as [token 2 (2.0), token 1 (3.0)]: token 2 replaced the weakest slot in place.
    // Weights 0.269 and 0.731: a draw below 0.269 takes token 2 although it is the weaker.
    const std::vector<float> logits{1, 3, 2};
    int low = 0;
    int high = 0;
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
        SplitMix64 peek(seed);
        const double u = static_cast<double>(peek.next() >> 11U) * 0x1.0p-53;
        SplitMix64 rng(seed);
        const auto token = NeuTtsSynthesizer::sampleTopK(logits, 2, 1.0F, std::nullopt, rng);
        EXPECT_EQ(token, u <= 0.2689414 ? 2 : 1) << "u " << u;
        (u <= 0.2689414 ? low : high) += 1;
        EXPECT_EQ(rng.state, peek.state);  // one draw per token
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
}

TEST(NeuTtsSampling, NeverYieldsATokenNoLogitEnteredFor)
{
    struct Case {
        const char* name;
        std::vector<float> logits;
        int k;
        std::optional<std::int64_t> excluded;
        std::optional<std::int64_t> token;
        bool draws;
    };
    const Case cases[] = {
        {"all negative infinity", {-inf, -inf}, 3, std::nullopt, std::nullopt, false},
        {"all NaN", {nan, nan, nan}, 2, std::nullopt, std::nullopt, false},
        {"only the excluded one", {nan, 4.0F}, 1, 1, std::nullopt, false},
        {"topK 0", {1.0F}, 0, std::nullopt, std::nullopt, false},
        {"topK negative", {1.0F}, -2, std::nullopt, std::nullopt, false},
        {"NaN weights fall back to slot 0", {inf, inf}, 2, std::nullopt, 0, false},
        {"one finite among NaN", {nan, -1.0F, nan}, 2, std::nullopt, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SplitMix64 rng(3);
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(c.logits, c.k, 1.0F, c.excluded, rng), c.token);
        EXPECT_EQ(rng.state != 3, c.draws);
    }
    // The seed whose first draw is 2^64 − 1 gives u = 1.0 as a float; five equal weights of 0.2
    // leave 3e-8 of it after the walk. The leftover goes to the last candidate, not to the empty
    // sixth slot (which holds no token).
    SplitMix64 rng(0x31628AF67B2131ABULL);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{0, 0, 0, 0, 0, nan}, 6, 1.0F, std::nullopt, rng), 4);
}

// ---- Synthesis on stand-in models ----

struct Prompt {
    std::int64_t length = 0;
    std::int64_t idSum = 0;
};

class NeuTtsSynthesisTest : public ::testing::Test {
protected:
    // A cache root holding a stand-in repository written with `options`, made once per set of options.
    static fs::path root(const std::vector<std::string>& options = {})
    {
        static testing::TemporaryFolder folder;
        static std::map<std::vector<std::string>, fs::path> made;
        auto& path = made[options];
        if (path.empty()) {
            path = folder.path() / ("pack" + std::to_string(made.size()));
            testing::writeNeuTtsPack(path / "neutts-2e", options);
        }
        return path;
    }

    static NeuTtsModels models(const std::vector<std::string>& options = {})
    {
        auto loaded = NeuTtsModels::load(root(options));
        EXPECT_TRUE(loaded) << (loaded ? "" : describe(loaded.error()));
        return loaded ? *loaded : NeuTtsModels{};
    }

    static Prompt promptOf(const NeuTtsModels& set, const std::string& text, const std::string& speaker = "lumen",
                           const std::string& emotion = "neutral")
    {
        std::ifstream stream(set.repoDir / "samples" / (speaker + ".json"));
        const std::string json((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        const auto reference = NeuTtsPrompt::SpeakerReference::decode(json, speaker);
        const auto ids = NeuTtsPrompt::buildIds(*set.tokenizer, text, *reference, emotion);
        EXPECT_TRUE(ids);
        return {static_cast<std::int64_t>(ids->size()), std::accumulate(ids->begin(), ids->end(), std::int64_t{0})};
    }

    // A text giving a lumen prompt of `length` ids: "go" plus a run of x's.
    static std::string textForPromptLength(const NeuTtsModels& set, std::int64_t length)
    {
        for (int n = 1; n < 700; ++n) {
            const std::string text = "go " + std::string(static_cast<std::size_t>(n), 'x');
            if (promptOf(set, text).length == length) return text;
        }
        ADD_FAILURE() << "no text gives " << length << " ids";
        return {};
    }

    static std::vector<float> codesAsSamples(const Ids& tokens)
    {
        std::vector<float> samples;
        for (const std::int64_t token : tokens) {
            if (token >= neuTtsSpeech0 && samples.size() < 2000) samples.push_back(static_cast<float>(token - neuTtsSpeech0));
        }
        return samples;
    }
};

TEST_F(NeuTtsSynthesisTest, GreedyDecodingRunsToTheCacheEndAndTheCodecTakes2000Codes)
{
    const NeuTtsModels set = models();
    const std::string text = textForPromptLength(set, 37);
    const Prompt prompt = promptOf(set, text);
    const NeuTtsSynthesizer synthesizer(set);
    const auto result = synthesizer.synthesize(text, "lumen", "neutral", 1.0F, 1, 42);
    ASSERT_TRUE(result) << describe(result.error());
    // 2047 − 37 tokens, none of them the end token: 2010 codes, the first 2000 decoded.
    const Ids expected = testing::expectedGreedyTokens(prompt.length, prompt.idSum, std::numeric_limits<std::int64_t>::max());
    ASSERT_EQ(expected.size(), 2010U);
    EXPECT_EQ(result->generatedTokens, 2010);
    EXPECT_EQ(result->codeCount, 2010);
    EXPECT_EQ(result->samples, codesAsSamples(expected));
    EXPECT_GT(result->prefillSeconds, 0.0);
    EXPECT_GT(result->decodeSeconds, 0.0);
    EXPECT_GT(result->codecSeconds, 0.0);
}

TEST_F(NeuTtsSynthesisTest, TheEndTokenWaitsForFiftyTokens)
{
    // The end token has the largest logit from the first step on.
    const NeuTtsModels set = models({"--end-at", "0"});
    const NeuTtsSynthesizer synthesizer(set);
    for (const std::string emotion : {"neutral", "happy"}) {
        SCOPED_TRACE(emotion);
        const Prompt prompt = promptOf(set, "hello world", "tundra", emotion);
        const auto result = synthesizer.synthesize("hello world", "tundra", emotion, 1.0F, 1, 0);
        ASSERT_TRUE(result) << describe(result.error());
        const Ids expected = testing::expectedGreedyTokens(prompt.length, prompt.idSum, 0);
        ASSERT_EQ(expected.size(), 51U);
        EXPECT_EQ(expected.back(), neuTtsEnd);
        EXPECT_EQ(result->generatedTokens, 51);
        EXPECT_EQ(result->codeCount, 50);
        EXPECT_EQ(result->samples, codesAsSamples(expected));
    }
}

TEST_F(NeuTtsSynthesisTest, HalfPrecisionOutputsGiveTheSameSpeech)
{
    const std::string text = "hello";
    const auto reference = NeuTtsSynthesizer(models({"--end-at", "0"})).synthesize(text, "reef", "neutral", 1.0F, 1, 5);
    ASSERT_TRUE(reference) << describe(reference.error());
    for (const auto& options : {std::vector<std::string>{"--end-at", "0", "--kv-type", "float16"},
                                std::vector<std::string>{"--end-at", "0", "--logits-type", "float16"}}) {
        SCOPED_TRACE(options[3]);
        const auto result = NeuTtsSynthesizer(models(options)).synthesize(text, "reef", "neutral", 1.0F, 1, 5);
        ASSERT_TRUE(result) << describe(result.error());
        EXPECT_EQ(result->samples, reference->samples);
    }
}

TEST_F(NeuTtsSynthesisTest, RefusesOutputsItCannotRead)
{
    struct Case {
        std::vector<std::string> options;
        NeuTtsSynthesisError error;
    };
    const Case cases[] = {
        // One layer short of the cache: seeding would read past the prefill's output.
        {{"--kv-layers", "27"}, S::missingOutput("kv_k/kv_v")},
        {{"--kv-type", "int32"}, S::missingOutput("kv_k/kv_v")},
        {{"--no-kv-v"}, S::missingOutput("logits_last/kv_k/kv_v")},
        {{"--logits-type", "int32"}, S::missingOutput("unexpected dataType 131104")},
        // Every decode logit NaN: the second token has no candidate, and nothing is fed.
        {{"--nan-logits"}, S::of(S::Kind::noCandidateToken)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        const auto result = NeuTtsSynthesizer(models(c.options)).synthesize("hello", "lumen", "neutral", 1.0F, 5, 1);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), NeuTtsFailure(c.error));
    }
}

TEST_F(NeuTtsSynthesisTest, EachModelKeepsItsComputeUnits)
{
    const NeuTtsModels set = models();
    EXPECT_EQ(set.prefill->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(set.decode->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(set.codec->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(set.repoDir, root() / "neutts-2e");
}

TEST_F(NeuTtsSynthesisTest, RefusesBeforeAnyPrediction)
{
    const NeuTtsModels set = models();
    const NeuTtsSynthesizer synthesizer(set);
    std::stop_source stopped;
    stopped.request_stop();
    struct Case {
        const char* name;
        std::string speaker;
        std::string emotion;
        int topK;
        std::stop_token stop;
        NeuTtsFailure error;
    };
    const Case cases[] = {
        {"topK 0", "lumen", "neutral", 0, {}, S::of(S::Kind::invalidTopK, 0)},
        {"topK negative", "lumen", "neutral", -1, {}, S::of(S::Kind::invalidTopK, -1)},
        {"unknown speaker", "Lumen", "neutral", 50, {}, NeuTtsPromptError::unknownSpeaker("Lumen")},
        {"unknown emotion", "reef", "calm", 50, {}, NeuTtsPromptError::unknownEmotion("calm")},
        {"cancelled", "reef", "neutral", 50, stopped.get_token(), S::of(S::Kind::cancelled)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = MLModel::totalPredictionTime();
        const auto result = synthesizer.synthesize("hello", c.speaker, c.emotion, 1.0F, c.topK, 1, c.stop);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(MLModel::totalPredictionTime(), before);
    }
}

TEST_F(NeuTtsSynthesisTest, SpeakerReferencesAreChecked)
{
    const testing::TemporaryFolder copy;
    fs::copy(root() / "neutts-2e", copy.path() / "neutts-2e", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream(copy / "neutts-2e/samples/reef.json") << R"({"codes": [12, 70000], "text": "x"})";
    fs::remove(copy / "neutts-2e/samples/cobalt.json");
    NeuTtsModels set = models();
    set.repoDir = copy.path() / "neutts-2e";
    const NeuTtsSynthesizer synthesizer(set);
    const auto reef = synthesizer.synthesize("hello", "reef", "neutral", 1.0F, 1, 1);
    ASSERT_FALSE(reef);
    EXPECT_EQ(reef.error(), NeuTtsFailure(NeuTtsPromptError::invalidSpeakerReference("reef", "code 1 (70000) is outside 0…65535")));
    const auto cobalt = synthesizer.synthesize("hello", "cobalt", "neutral", 1.0F, 1, 1);
    ASSERT_FALSE(cobalt);
    EXPECT_EQ(cobalt.error(), NeuTtsFailure(NeuTtsPromptError::invalidSpeakerReference("cobalt", "cannot read samples/cobalt.json")));
}

TEST_F(NeuTtsSynthesisTest, TheSeedDecidesTheSampledCodes)
{
    // Temperature 10 over 50 candidates: the model's favourite gets about 5 % of the weight.
    const NeuTtsSynthesizer synthesizer(models({"--end-at", "0"}));
    const auto first = synthesizer.synthesize("hello", "cobalt", "neutral", 10.0F, 50, 11);
    const auto again = synthesizer.synthesize("hello", "cobalt", "neutral", 10.0F, 50, 11);
    const auto other = synthesizer.synthesize("hello", "cobalt", "neutral", 10.0F, 50, 12);
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(first->samples, again->samples);
    EXPECT_EQ(first->generatedTokens, again->generatedTokens);
    EXPECT_NE(std::make_pair(first->samples, first->generatedTokens), std::make_pair(other->samples, other->generatedTokens));
}

TEST_F(NeuTtsSynthesisTest, AStopDuringDecodingEndsTheSynthesis)
{
    const NeuTtsSynthesizer synthesizer(models());
    std::stop_source stop;
    std::optional<std::expected<NeuTtsSynthesizer::Result, NeuTtsFailure>> result;
    std::atomic<bool> done = false;
    const auto start = MLModel::totalPredictionTime();
    std::jthread worker([&] {
        result = synthesizer.synthesize("hello", "lumen", "neutral", 1.0F, 1, 1, stop.get_token());
        done = true;
    });
    // The prefill and the first decode steps have finished once prediction time grew twice over.
    const auto grownPast = [&](std::chrono::nanoseconds mark) {
        while (!done && MLModel::totalPredictionTime() == mark) std::this_thread::yield();
        return MLModel::totalPredictionTime();
    };
    grownPast(grownPast(start));
    stop.request_stop();
    worker.join();
    ASSERT_TRUE(result);
    if (*result) GTEST_SKIP() << "every token was decoded before the stop arrived";
    EXPECT_EQ(result->error(), NeuTtsFailure(S::of(S::Kind::cancelled)));
}

// ---- The manager ----

struct Lines {
    struct Sink final : LogSink {
        bool isEnabled(UnifiedLogType) const override { return true; }
        void write(std::string_view, std::string_view category, UnifiedLogType, std::string_view message) override
        {
            const std::lock_guard guard(lock);
            if (category.starts_with("NeuTts")) messages.emplace_back(message);
        }
        std::mutex lock;
        std::vector<std::string> messages;
    };
    Lines() : sink(std::make_shared<Sink>()), previous(AppLogger::replaceSink(sink)) { }
    ~Lines() { AppLogger::replaceSink(previous); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    std::vector<std::string> messages()
    {
        const std::lock_guard guard(sink->lock);
        return sink->messages;
    }
    std::shared_ptr<Sink> sink;
    std::shared_ptr<LogSink> previous;
};

TEST_F(NeuTtsSynthesisTest, ManagerLoadsOnceAndLogsEachSynthesis)
{
    Lines lines;
    NeuTtsManager manager(root({"--end-at", "0"}));
    EXPECT_FALSE(manager.isInitialized());
    // A fresh manager loads on its first synthesis.
    const auto audio = manager.synthesize("hello", "lumen", "neutral", 1.0F, 1, 9);
    ASSERT_TRUE(audio) << describe(audio.error());
    EXPECT_EQ(audio->sampleRate, 24000);
    EXPECT_EQ(audio->samples.size(), 50U);
    ASSERT_TRUE(manager.initialize());
    ASSERT_TRUE(manager.initialize());
    const auto messages = lines.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "NeuTTS-2E models ready"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "NeuTTS-2E assets found in cache at " + (root({"--end-at", "0"}) / "neutts-2e").string()), 1);
    const std::regex timing(R"(Synthesized 0\.00s \(50 codes\): prefill \d+ms, decode \d+\.\dms/token, codec \d+ms)");
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const std::string& line) { return std::regex_match(line, timing); }), 1);
    // A failed synthesis keeps the models.
    const auto refused = manager.synthesize("hello", "nobody", "neutral", 1.0F, 1, 9);
    ASSERT_FALSE(refused);
    EXPECT_EQ(describe(refused.error()), "Unknown speaker 'nobody'. Available: lumen, reef, cobalt, tundra");
    EXPECT_TRUE(manager.isInitialized());
}

TEST_F(NeuTtsSynthesisTest, OverlappingFirstCallsLoadOnce)
{
    Lines lines;
    NeuTtsManager manager(root({"--end-at", "0"}));
    std::optional<std::expected<NeuTtsManager::Audio, NeuTtsFailure>> audio;
    std::optional<std::expected<void, NeuTtsFailure>> initialised;
    {
        std::jthread synthesis([&] { audio = manager.synthesize("hello", "reef", "neutral", 1.0F, 1, 2); });
        std::jthread initialisation([&] { initialised = manager.initialize(); });
    }
    ASSERT_TRUE(audio && *audio);
    ASSERT_TRUE(initialised && *initialised);
    const auto messages = lines.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "NeuTTS-2E models ready"), 1);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& line) { return line.starts_with("NeuTTS-2E assets found"); }), 1);
}

TEST(NeuTtsManagerTiming, FormatsTheTimingLine)
{
    NeuTtsSynthesizer::Result result;
    result.samples.resize(30000);
    result.codeCount = 60;
    result.prefillSeconds = 0.0129;
    result.decodeSeconds = 0.2;
    result.generatedTokens = 61;
    result.codecSeconds = 0.0081;
    EXPECT_EQ(NeuTtsManager::timingLine(result), "Synthesized 1.25s (60 codes): prefill 12ms, decode 3.3ms/token, codec 8ms");
    result.generatedTokens = 0;  // divides by at least 1
    EXPECT_EQ(NeuTtsManager::timingLine(result), "Synthesized 1.25s (60 codes): prefill 12ms, decode 200.0ms/token, codec 8ms");
}

TEST(NeuTtsManagerLoading, AFailedLoadLeavesTheManagerEmpty)
{
    testing::TemporaryFolder folder;
    testing::writeNeuTtsPack(folder / "neutts-2e");
    std::ofstream(folder / "neutts-2e/tokenizer.json") << R"({"model": {"vocab": {}}})";
    NeuTtsManager manager(folder.path());
    const auto failed = manager.initialize();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), NeuTtsFailure(NeuTtsTokenizerError{NeuTtsTokenizerError::Kind::malformedTokenizerJson, "missing model.merges"}));
    EXPECT_FALSE(manager.isInitialized());
}

}  // namespace
}  // namespace vocalbrook
