#include "Vocalbrook/TTS/Chatterbox/ChatterboxManager.h"
#include "Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoManager.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"

#include "Support/LogCapture.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <thread>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;
using Capacity = ChatterboxNanoOutputCapacity;

const std::string scripts = VOCALBROOK_CHATTERBOX_TEST_DIR;

void writePack(const fs::path& root, std::vector<std::string> options)
{
    std::vector<std::string> command{vbt::python3, scripts + "/make_chatterbox_pack.py", root.string()};
    command.insert(command.end(), options.begin(), options.end());
    const auto result = vbt::runCommand(command);
    ASSERT_EQ(result.exitCode, 0) << "make_chatterbox_pack.py failed";
}

struct Twin {
    std::int64_t steps = 0;
    std::vector<std::int64_t> tokens;
    std::vector<float> samples;
};

Twin runTwin(const fs::path& folder, const nlohmann::json& request)
{
    const auto requestFile = folder / "request.json";
    std::ofstream(requestFile) << request.dump();
    const auto prefix = (folder / "twin").string();
    const auto result = vbt::runCommand({vbt::python3, scripts + "/chatterbox_twin.py", requestFile.string(), prefix});
    EXPECT_EQ(result.exitCode, 0) << "chatterbox_twin.py failed";
    Twin twin;
    std::ifstream summary(prefix + ".json");
    const auto parsed = nlohmann::json::parse(summary, nullptr, false);
    if (parsed.is_discarded()) {
        return twin;
    }
    twin.steps = parsed.at("steps").get<std::int64_t>();
    twin.tokens = parsed.at("tokens").get<std::vector<std::int64_t>>();
    std::ifstream samples(prefix + ".f32", std::ios::binary);
    float value = 0;
    while (samples.read(reinterpret_cast<char*>(&value), sizeof value)) {
        twin.samples.push_back(value);
    }
    return twin;
}

void expectSamplesNear(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    std::size_t off = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        off += std::abs(actual[i] - expected[i]) > 1e-5F ? 1 : 0;
    }
    EXPECT_EQ(off, 0U) << "samples differ from the numpy twin";
}

// One multilingual pack (voice of 34 conditioning rows, 20 prompt tokens), one Nano pack with
// both capacities, one probe model with small state buffers, written once for the suite.
class ChatterboxPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_root = std::make_unique<vbt::TemporaryFolder>(); }
    static void TearDownTestSuite() { s_root.reset(); }

    // Each kind is written on first use: ctest runs every test in a process of its own.
    static const fs::path& root(const std::string& kind)
    {
        static std::set<std::string> written;
        if (written.insert(kind).second) {
            std::vector<std::string> options{"--kind", kind};
            if (kind == "nano") {
                options.insert(options.end(), {"--nano-eos-at", "120"});
            }
            writePack(s_root->path(), options);
        }
        return s_root->path();
    }

    static std::shared_ptr<const ChatterboxModels> multilingual()
    {
        static std::shared_ptr<const ChatterboxModels> models = [] {
            auto loaded = ChatterboxModels::load(root("multilingual"));
            EXPECT_TRUE(loaded) << describe(loaded.error());
            return loaded ? std::make_shared<const ChatterboxModels>(std::move(*loaded)) : nullptr;
        }();
        return models;
    }

    static std::shared_ptr<const ChatterboxNanoModels> nano(Capacity capacity)
    {
        auto loaded = ChatterboxNanoModels::load(root("nano"), capacity);
        EXPECT_TRUE(loaded) << describe(loaded.error());
        return loaded ? std::make_shared<const ChatterboxNanoModels>(std::move(*loaded)) : nullptr;
    }

    static std::unique_ptr<vbt::TemporaryFolder> s_root;
    vbt::TemporaryFolder m_work;
};

std::unique_ptr<vbt::TemporaryFolder> ChatterboxPipelineTest::s_root;

TEST_F(ChatterboxPipelineTest, SeedStateFillsEveryLayerAsHalvesAndRefusesWhatDoesNotFit)
{
    auto probe = MLModel::load(root("probe") / "probe.mlmodelc");
    ASSERT_TRUE(probe) << probe.error().userMessage();
    std::vector<float> keys(2 * 8);
    std::vector<std::uint16_t> values(2 * 8);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = static_cast<float>(i) + 0.1F;
        values[i] = floatToHalf(-static_cast<float>(i));
    }
    const auto kvK = MLMultiArray::wrap(keys.data(), {2, 8}, MLMultiArrayDataType::float32, {8, 1}, {});
    const auto kvV = MLMultiArray::wrap(values.data(), {2, 8}, MLMultiArrayDataType::float16, {8, 1}, {});
    ASSERT_TRUE(kvK && kvV);
    auto state = (*probe)->makeState();
    ASSERT_TRUE(state);
    ASSERT_TRUE(ChatterboxMLSupport::seedState(**state, **kvK, **kvV, 2, 8));
    for (int layer = 0; layer < 2; ++layer) {
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            const bool isKey = std::string(kind) == "kv_k_";
            ASSERT_TRUE((*state)->withMultiArray(kind + std::to_string(layer), [&](MLMultiArray& buffer) {
                const auto* halves = static_cast<const std::uint16_t*>(buffer.dataPointer());
                for (int i = 0; i < 8; ++i) {
                    const std::size_t at = static_cast<std::size_t>(layer * 8 + i);
                    EXPECT_EQ(halves[i], isKey ? floatToHalf(keys[at]) : values[at]) << kind << layer << " " << i;
                }
            }));
        }
    }

    // Refused before anything is written: a transposed or short source; then a buffer too small
    // for the elements and one that is not float16.
    std::vector<float> small(10, 1.0F);
    const auto transposed = MLMultiArray::wrap(keys.data(), {8, 2}, MLMultiArrayDataType::float32, {1, 8}, {});
    const auto shortSource = MLMultiArray::wrap(small.data(), {10}, MLMultiArrayDataType::float32, {1}, {});
    ASSERT_TRUE(transposed && shortSource);
    const struct {
        const MLMultiArray* key;
        std::int64_t layers;
        std::int64_t elements;
        std::string text;
    } cases[] = {
        {transposed->get(), 2, 8, "innermost stride [1, 8] unsupported"},
        {shortSource->get(), 2, 8, "kv_k holds 10 values, fewer than the 16 of its layers"},
        {kvK->get(), 1, 9, "state buffer kv_k_0 holds 8 values, fewer than 9"},
        {kvK->get(), 3, 4, "state buffer kv_k_2 is not dense float16"},
    };
    for (const auto& c : cases) {
        auto fresh = (*probe)->makeState();
        ASSERT_TRUE(fresh);
        const auto seeded = ChatterboxMLSupport::seedState(**fresh, *c.key, c.key == kvK->get() ? **kvK : **kvV, c.layers, c.elements);
        ASSERT_FALSE(seeded) << c.text;
        EXPECT_EQ(seeded.error(), ChatterboxError::processingFailed(c.text));
    }
    auto untouched = (*probe)->makeState();
    ASSERT_TRUE(untouched);
    ASSERT_FALSE(ChatterboxMLSupport::seedState(**untouched, **kvK, **shortSource, 2, 8));
    ASSERT_TRUE((*untouched)->withMultiArray("kv_k_0", [](MLMultiArray& buffer) {
        const auto* halves = static_cast<const std::uint16_t*>(buffer.dataPointer());
        EXPECT_TRUE(std::all_of(halves, halves + 8, [](std::uint16_t h) { return h == 0; }));
    }));
}

nlohmann::json multilingualRequest(const ChatterboxModels& models, const std::string& text, std::uint64_t seed,
                                   const ChatterboxSynthesisSettings& settings)
{
    const auto ids = models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), "en");
    return {{"kind", "multilingual"}, {"ids", ids}, {"cond_rows", 34}, {"prompt_tokens", 20}, {"seed", seed},
            {"settings",
             {{"cfgWeight", settings.cfgWeight}, {"temperature", settings.temperature}, {"repetitionPenalty", settings.repetitionPenalty},
              {"minP", settings.minP}, {"topP", settings.topP}}}};
}

TEST_F(ChatterboxPipelineTest, MultilingualSynthesisEqualsTheNumpyTwin)
{
    const auto models = multilingual();
    ASSERT_TRUE(models);
    const ChatterboxSynthesizer synthesizer(models);
    const std::string text = "the quick fox jumps over the lazy dog";
    const struct {
        std::uint64_t seed;
        ChatterboxSynthesisSettings settings;
    } cases[] = {
        {7, {}},
        {8, {0.3F, 1.2F, 1.0F, 0.0F, 0.9F}},  // penalty off, min-p off, top-p on
    };
    std::vector<std::vector<float>> outputs;
    for (const auto& c : cases) {
        const auto result = synthesizer.synthesize(text, "EN", c.settings, c.seed);
        ASSERT_TRUE(result) << describe(result.error());
        const auto twin = runTwin(m_work.path(), multilingualRequest(*models, text, c.seed, c.settings));
        EXPECT_EQ(result->steps, twin.steps);
        EXPECT_EQ(result->tokenCount, static_cast<std::int64_t>(twin.tokens.size()));
        EXPECT_GT(result->tokenCount, 10);
        expectSamplesNear(result->samples, twin.samples);
        EXPECT_EQ(result->samples.size(), static_cast<std::size_t>(960 * result->tokenCount));
        outputs.push_back(result->samples);
    }
    EXPECT_NE(outputs[0], outputs[1]);
    const auto again = synthesizer.synthesize(text, "en", cases[0].settings, cases[0].seed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->samples, outputs[0]);
}

TEST_F(ChatterboxPipelineTest, MultilingualRefusals)
{
    const auto models = multilingual();
    ASSERT_TRUE(models);
    const ChatterboxSynthesizer synthesizer(models);
    const auto refused = synthesizer.synthesize("hallo", "JA", {}, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<ChatterboxError>(refused.error()), ChatterboxError::unsupportedLanguage("ja"));

    // 34 conditioning rows: 220 text ids (start and stop included) fill the prefill; 221 do not.
    const auto textOf = [&](std::size_t textIds) {
        for (std::size_t letters = 1; letters < 400; ++letters) {
            const std::string text(letters, 'a');
            if (models->tokenizer->encode(ChatterboxTokenizer::puncNorm(text), "en").size() + 2 == textIds) {
                return text;
            }
        }
        return std::string();
    };
    const auto tooLong = synthesizer.synthesize(textOf(221), "en", {}, 1);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(std::get<ChatterboxError>(tooLong.error()), ChatterboxError::textTooLong(221, 220));
    std::stop_source stop;
    stop.request_stop();
    const auto fits = synthesizer.synthesize(textOf(220), "en", {}, 1, stop.get_token());
    ASSERT_FALSE(fits);
    EXPECT_EQ(std::get<ChatterboxError>(fits.error()), ChatterboxError::cancelled());
}

TEST_F(ChatterboxPipelineTest, MultilingualRefusesOutputsItCannotReadWhole)
{
    const struct {
        std::string variant;
        std::string text;
        std::string spoken = "the cat";
    } cases[] = {
        {"short-logits", "prefill output \"logits\" holds 16000 values, fewer than 16388"},
        {"no-align", "prefill outputs missing"},
        {"short-mel", "flow output \"mel\" holds 79920 values, fewer than the 80000 of 80 bands of 1000 frames"},
        // Five text ids or fewer: nothing holds the stop token back, and it comes first.
        {"eos-first", "no speech tokens generated", "a"},
    };
    for (const auto& c : cases) {
        vbt::TemporaryFolder variantRoot;
        writePack(variantRoot.path(), {"--kind", "multilingual", "--variant", c.variant});
        auto loaded = ChatterboxModels::load(variantRoot.path());
        ASSERT_TRUE(loaded) << describe(loaded.error());
        const ChatterboxSynthesizer synthesizer(std::make_shared<const ChatterboxModels>(std::move(*loaded)));
        const auto result = synthesizer.synthesize(c.spoken, "en", {}, 7);
        ASSERT_FALSE(result) << c.variant;
        EXPECT_EQ(std::get<ChatterboxError>(result.error()), ChatterboxError::processingFailed(c.text)) << c.variant;
    }
}

TEST_F(ChatterboxPipelineTest, MultilingualStopEndsTheDecodeLoop)
{
    const auto models = multilingual();
    ASSERT_TRUE(models);
    const ChatterboxSynthesizer synthesizer(models);
    std::stop_source stop;
    std::jthread stopper([&] {
        // Stops once the decode loop runs: the prefill has filled the process's prediction time.
        const auto before = MLModel::totalPredictionTime();
        while (MLModel::totalPredictionTime() == before) {
            std::this_thread::yield();
        }
        stop.request_stop();
    });
    const auto result = synthesizer.synthesize("a long sentence to keep the decoder busy for a while", "en", {}, 3, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<ChatterboxError>(result.error()), ChatterboxError::cancelled());
}

nlohmann::json nanoRequest(const ChatterboxNanoModels& models, const std::string& text, std::uint64_t seed,
                           const ChatterboxNanoSettings& settings, int promptTokens, int eosAt)
{
    const auto ids = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const bool extended = models.capacity == Capacity::extended;
    return {{"kind", "nano"}, {"ids", ids}, {"cond_rows", 34}, {"prompt_tokens", promptTokens}, {"seed", seed}, {"eos_at", eosAt},
            {"bucket", extended ? 1000 : 500}, {"frames", extended ? 2000 : 1000},
            {"settings",
             {{"temperature", settings.temperature}, {"topK", settings.topK}, {"topP", settings.topP},
              {"repetitionPenalty", settings.repetitionPenalty}}}};
}

TEST_F(ChatterboxPipelineTest, NanoSynthesisEqualsTheNumpyTwinAtBothCapacities)
{
    const std::string text = "the thin cat";
    for (const auto capacity : {Capacity::standard, Capacity::extended}) {
        const auto models = nano(capacity);
        ASSERT_TRUE(models);
        const ChatterboxNanoSynthesizer synthesizer(models);
        const ChatterboxNanoSettings settings;
        const auto result = synthesizer.synthesize(text, settings, 11);
        ASSERT_TRUE(result) << describe(result.error());
        const auto twin = runTwin(m_work.path(), nanoRequest(*models, text, 11, settings, 20, 120));
        EXPECT_EQ(result->steps, twin.steps);
        EXPECT_EQ(result->tokenCount, static_cast<std::int64_t>(twin.tokens.size()));
        EXPECT_EQ(twin.tokens.back(), 4299);
        expectSamplesNear(result->samples, twin.samples);
        EXPECT_LE(result->samples.size(), static_cast<std::size_t>(960 * result->tokenCount));
        const auto other = synthesizer.synthesize(text, settings, 12);
        ASSERT_TRUE(other);
        EXPECT_NE(other->samples, result->samples);
    }
}

TEST_F(ChatterboxPipelineTest, NanoRefusesTooLongTextAndTooManyTokens)
{
    const auto models = nano(Capacity::standard);
    ASSERT_TRUE(models);
    const ChatterboxNanoSynthesizer synthesizer(models);
    std::string text;
    while (static_cast<std::int64_t>(models->tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text + "a")).size()) <= 477) {
        text += "a";
    }
    const auto tooLong = synthesizer.synthesize(text + "a", {}, 1);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(std::get<ChatterboxError>(tooLong.error()), ChatterboxError::textTooLong(478, 477));

    // A voice of 150 prompt tokens and no stop in sight: the 348th audio token is one too many.
    vbt::TemporaryFolder budgetRoot;
    writePack(budgetRoot.path(), {"--kind", "nano", "--prompt-tokens", "150", "--nano-eos-at", "100000", "--reuse-tables",
                            (root("nano") / "chatterbox-nano" / "tables" / "tables.safetensors").string()});
    auto loaded = ChatterboxNanoModels::load(budgetRoot.path(), Capacity::standard);
    ASSERT_TRUE(loaded) << describe(loaded.error());
    const ChatterboxNanoSynthesizer budgeted(std::make_shared<const ChatterboxNanoModels>(std::move(*loaded)));
    const auto overBudget = budgeted.synthesize("the cat", {0.8F, 1000, 0.95F, 1.0F}, 5);
    ASSERT_FALSE(overBudget);
    EXPECT_EQ(std::get<ChatterboxError>(overBudget.error()), ChatterboxError::generationTooLong(348, 347));
}

TEST_F(ChatterboxPipelineTest, NanoSamplesOnlyIdsThatHaveASpeechEmbedding)
{
    // Prefill logits of 7000 values whose largest lies at 6900, past the 6563 speech rows: the
    // synthesis goes as if they ended at 6563.
    vbt::TemporaryFolder longRoot;
    writePack(longRoot.path(), {"--kind", "nano", "--nano-eos-at", "120", "--variant", "long-logits", "--reuse-tables",
                                (root("nano") / "chatterbox-nano" / "tables" / "tables.safetensors").string()});
    auto loaded = ChatterboxNanoModels::load(longRoot.path(), Capacity::standard);
    ASSERT_TRUE(loaded) << describe(loaded.error());
    const auto models = std::make_shared<const ChatterboxNanoModels>(std::move(*loaded));
    const ChatterboxNanoSettings settings;
    const auto result = ChatterboxNanoSynthesizer(models).synthesize("the thin cat", settings, 11);
    ASSERT_TRUE(result) << describe(result.error());
    const auto twin = runTwin(m_work.path(), nanoRequest(*models, "the thin cat", 11, settings, 20, 120));
    EXPECT_EQ(result->steps, twin.steps);
    expectSamplesNear(result->samples, twin.samples);
}

TEST_F(ChatterboxPipelineTest, ManagersLoadOnceLogReadinessAndTimings)
{
    hubtest::LogCapture logs;
    ChatterboxManager manager(root("multilingual"));
    const auto audio = manager.synthesize("hello there", "en", 0.5F, 0.8F, 2.0F, 0.05F, 1.0F, 4);
    ASSERT_TRUE(audio) << describe(audio.error());
    EXPECT_EQ(audio->sampleRate, 24000);
    ASSERT_TRUE(manager.initialize());
    EXPECT_EQ(logs.matching("Chatterbox Multilingual models ready").size(), 1U);
    EXPECT_EQ(logs.matching("Chatterbox assets found in cache at " + (root("multilingual") / "chatterbox-multilingual").string()).size(), 1U);
    const auto timing = logs.matching("Synthesized ");
    ASSERT_EQ(timing.size(), 1U);
    EXPECT_NE(timing[0].find(" tokens): prefill "), std::string::npos);

    ChatterboxNanoManager nanoManager(Capacity::standard, root("nano"));
    const auto nanoAudio = nanoManager.synthesize("the cat", 0.8F, 1000, 0.95F, 1.2F, 4);
    ASSERT_TRUE(nanoAudio) << describe(nanoAudio.error());
    EXPECT_EQ(nanoAudio->sampleRate, 24000);
    ASSERT_TRUE(nanoManager.initialize());
    const auto messages = logs.messages();
    const auto ready = std::find(messages.begin(), messages.end(), "Chatterbox Nano models ready (standard capacity)");
    ASSERT_NE(ready, messages.end());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), *ready), 1);
    EXPECT_EQ(logs.matching("Synthesized ").size(), 2U);
}

TEST_F(ChatterboxPipelineTest, OverlappingFirstCallsLoadOnce)
{
    hubtest::LogCapture logs;
    ChatterboxNanoManager manager(Capacity::extended, root("nano"));
    {
        std::jthread first([&] { EXPECT_TRUE(manager.initialize()); });
        std::jthread second([&] { EXPECT_TRUE(manager.initialize()); });
    }
    EXPECT_EQ(logs.matching("Chatterbox Nano models ready (extended capacity)").size(), 1U);
    EXPECT_EQ(logs.matching("Chatterbox Nano assets found in cache at ").size(), 1U);
}

TEST_F(ChatterboxPipelineTest, ConcurrentSynthesesKeepTheirOwnState)
{
    const auto models = multilingual();
    ASSERT_TRUE(models);
    const ChatterboxSynthesizer synthesizer(models);
    const auto alone = synthesizer.synthesize("the quick fox", "en", {}, 21);
    ASSERT_TRUE(alone);
    std::vector<float> first;
    std::vector<float> second;
    {
        std::jthread a([&] {
            auto r = synthesizer.synthesize("the quick fox", "en", {}, 21);
            if (r) first = std::move(r->samples);
        });
        std::jthread b([&] {
            auto r = synthesizer.synthesize("over the lazy dog", "en", {}, 22);
            if (r) second = std::move(r->samples);
        });
    }
    EXPECT_EQ(first, alone->samples);
    EXPECT_FALSE(second.empty());
}

}  // namespace
}  // namespace vocalbrook
