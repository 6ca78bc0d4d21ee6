#include <Vocalbrook/Shared/Download/HFClient.h>
#include <Vocalbrook/TTS/Supertonic3/Assets/Supertonic3ModelStore.h>
#include <Vocalbrook/TTS/Supertonic3/Supertonic3Manager.h>

#include "OnnxTestModels.h"
#include "Supertonic3StandInModels.h"
#include "TestFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
using Error = Supertonic3Error;
using testing::supertonic3Style;

constexpr float kDraw = 0.5f;

// What the stand-in pipeline gives for every kept sample: the constant noise of the scripted
// draws plus each step's (current_step + total_step).
float expectedLevel(int steps)
{
    const float noise = std::cos(6.283185f * kDraw) * std::sqrt(-2.0f * std::log(kDraw));
    float level = noise;
    for (int step = 0; step < steps; ++step) level += static_cast<float>(step + steps);
    return level;
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::size_t countLevel(const std::vector<float>& samples, float level, std::size_t from, std::size_t to)
{
    std::size_t count = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i) count += std::abs(samples[i] - level) < 1e-3f ? 1 : 0;
    return count;
}

class Supertonic3PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HFClient::setOfflineMode(true);  // a full cache needs no network
        repository = testing::installSupertonic3Repository(root.path());
    }
    void TearDown() override { HFClient::setOfflineMode(false); }

    Supertonic3Manager manager(VE option = VE::fp16Dynamic(), MLComputeUnits units = MLComputeUnits::cpuOnly) const
    {
        return Supertonic3Manager(root.path(), units, option, [] { return kDraw; });
    }

    testing::TemporaryFolder root;
    fs::path repository;
};

TEST_F(Supertonic3PipelineTest, EveryEstimatorOptionSpeaksThroughTheFourModels)
{
    const struct {
        const char* label;
        VE option;
        std::string estimatorFolder;
    } cases[] = {
        {"fp16Dynamic", VE::fp16Dynamic(), "VectorEstimator.mlmodelc"},
        {"dynamic(int6)", VE::dynamic(Q::int6), "VectorEstimator_int6.mlmodelc"},
        {"aneBucketed(int4)", VE::aneBucketed(Q::int4), "VectorEstimator_L128_int4.mlmodelc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto engine = manager(c.option);
        ASSERT_TRUE(engine.initialize());
        const auto audio = engine.synthesize("Hello there.", "en", supertonic3Style(1.0f), 8, 1.0f, 0.05f);
        ASSERT_TRUE(audio) << audio.error().userMessage();
        EXPECT_EQ(audio->samples.size(), 44100u) << "15 latent frames of 3,072 samples, trimmed to one second";
        EXPECT_FLOAT_EQ(audio->duration, 1.0f);
        EXPECT_EQ(countLevel(audio->samples, expectedLevel(8), 0, audio->samples.size()), audio->samples.size());
        const auto estimator = engine.store()->vectorEstimator(15);
        ASSERT_TRUE(estimator);
        EXPECT_EQ(estimator->model->folder().filename(), c.estimatorFolder);
    }
}

TEST_F(Supertonic3PipelineTest, BucketedStoreLoadsEachBucketOnceAndRefusesLongLatents)
{
    Supertonic3ModelStore store(root.path(), MLComputeUnits::all, VE::aneBucketed(Q::int4));
    ASSERT_TRUE(store.loadIfNeeded());
    EXPECT_EQ(store.loadedBucketCount(), 0u);
    const struct {
        std::int64_t length;
        std::int64_t padded;
        std::size_t loaded;
    } cases[] = {{1, 128, 1}, {128, 128, 1}, {129, 256, 2}, {512, 512, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const auto choice = store.vectorEstimator(c.length);
        ASSERT_TRUE(choice) << choice.error().userMessage();
        EXPECT_EQ(choice->paddedLength, c.padded);
        EXPECT_EQ(choice->model->folder().filename(), "VectorEstimator_L" + std::to_string(c.padded) + "_int4.mlmodelc");
        EXPECT_EQ(choice->model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(store.loadedBucketCount(), c.loaded);
    }
    const auto tooLong = store.vectorEstimator(513);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().userMessage(),
              "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
              "dynamic VectorEstimator");
    store.unload();
    EXPECT_EQ(store.textEncoder().error(), Error::notInitialized());
    EXPECT_EQ(store.loadedBucketCount(), 0u);
    EXPECT_TRUE(store.vectorEstimator(1)) << "the folder stays, so buckets load again";
}

TEST_F(Supertonic3PipelineTest, StoreChoosesComputeUnitsPerOption)
{
    const struct {
        VE option;
        MLComputeUnits requested;
        MLComputeUnits estimatorUnits;
        std::string folder;
    } cases[] = {
        {VE::dynamic(Q::int8), MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU, "VectorEstimator_int8.mlmodelc"},
        {VE::dynamic(Q::int8), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, "VectorEstimator_int8.mlmodelc"},
        {VE::fp16Dynamic(), MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndNeuralEngine, "VectorEstimator.mlmodelc"},
    };
    for (const auto& c : cases) {
        Supertonic3ModelStore store(root.path(), c.requested, c.option);
        ASSERT_TRUE(store.loadIfNeeded());
        for (const std::int64_t length : {1, 700}) {
            const auto choice = store.vectorEstimator(length);
            ASSERT_TRUE(choice);
            EXPECT_EQ(choice->paddedLength, length);
            EXPECT_EQ(choice->model->folder().filename(), c.folder);
            EXPECT_EQ(choice->model->configuration().computeUnits, c.estimatorUnits);
        }
        EXPECT_EQ((*store.vocoder())->configuration().computeUnits, c.requested);
        EXPECT_EQ(*store.unicodeIndexerURL(), repository / "unicode_indexer.json");
    }
    Supertonic3ModelStore fresh(root.path(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    EXPECT_EQ(fresh.repoDir().error(), Error::notInitialized());
    EXPECT_EQ(fresh.textEncoder().error(), Error::notInitialized());
}

TEST_F(Supertonic3PipelineTest, StoreReadsTtsJsonOrKeepsTheDefaults)
{
    testing::ScopedLogCapture logs;
    const struct {
        const char* label;
        std::optional<std::string> content;  // always present: the cache check needs it
        std::int64_t sampleRate;
        bool warns;
    } cases[] = {
        {"published", readText(repository / "tts.json"), 44100, false},
        {"other rate", R"({"ae":{"sample_rate":22050,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})", 22050, false},
        {"not json", "{", 44100, true},
        {"a key missing", R"({"ae":{"sample_rate":22050,"base_chunk_size":512},"ttl":{"latent_dim":24}})", 44100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t before = logs.sink().messages("Supertonic3ModelStore").size();
        writeText(repository / "tts.json", *c.content);
        Supertonic3ModelStore store(root.path(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
        ASSERT_TRUE(store.loadIfNeeded());
        EXPECT_EQ(store.config().ae.sampleRate, c.sampleRate);
        const auto messages = logs.sink().messages("Supertonic3ModelStore");
        const bool warned = std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end(),
                                        [](const std::string& m) { return m.starts_with("Failed to decode tts.json ("); });
        EXPECT_EQ(warned, c.warns);
    }
}

TEST_F(Supertonic3PipelineTest, StoreLoadFailuresNameTheFile)
{
    writeText(repository / "Vocoder.mlmodelc" / "coremldata.bin", "not a description");
    Supertonic3ModelStore store(root.path(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    const auto loaded = store.loadIfNeeded();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, Error::Kind::corruptedModel);
    EXPECT_EQ(loaded.error().text, "Vocoder.mlmodelc");
    EXPECT_TRUE(store.textEncoder()) << "models loaded before the failure stay";
    EXPECT_TRUE(store.durationPredictor());
    EXPECT_TRUE(store.loadIfNeeded()) << "the guard looks at the text encoder alone";
    EXPECT_EQ(store.vocoder().error(), Error::notInitialized());
}

TEST_F(Supertonic3PipelineTest, BucketedModelFileMissingIsReportedOnFirstUse)
{
    Supertonic3ModelStore store(root.path(), MLComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
    ASSERT_TRUE(store.loadIfNeeded());
    fs::remove_all(repository / "VectorEstimatorVariants" / "VectorEstimator_L256_int4.mlmodelc");
    const auto missing = store.vectorEstimator(200);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error::modelFileNotFound("VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc"));
    EXPECT_EQ(store.loadedBucketCount(), 0u) << "a failed load caches nothing";
}

class Supertonic3SynthesizerTest : public Supertonic3PipelineTest {
protected:
    std::shared_ptr<Supertonic3ModelStore> loadedStore(VE option = VE::fp16Dynamic())
    {
        auto store = std::make_shared<Supertonic3ModelStore>(root.path(), MLComputeUnits::cpuOnly, option);
        EXPECT_TRUE(store->loadIfNeeded());
        return store;
    }
    static Supertonic3UnicodeProcessor processor()
    {
        std::vector<std::int64_t> indexer(4096);
        std::iota(indexer.begin(), indexer.end(), 0);
        return Supertonic3UnicodeProcessor(std::move(indexer));
    }
    Supertonic3Synthesizer synthesizer(std::shared_ptr<Supertonic3ModelStore> store)
    {
        return Supertonic3Synthesizer(std::move(store), processor(), [] { return kDraw; });
    }
};

TEST_F(Supertonic3SynthesizerTest, DurationSpeedStepsAndTrim)
{
    const auto engine = synthesizer(loadedStore());
    const struct {
        const char* label;
        float styleSeconds;
        float speed;
        int steps;
        float duration;
        std::size_t samples;
    } cases[] = {
        {"speed 1", 1.0f, 1.0f, 8, 1.0f, 44100},
        {"speed 2 halves", 1.0f, 2.0f, 8, 0.5f, 22050},
        {"floor of 0.05 s", 0.01f, 1.0f, 8, 0.05f, 2205},
        {"speed 0 counts as 0.05", 0.01f, 0.0f, 8, 0.2f, 8820},
        {"negative speed too", 0.01f, -3.0f, 8, 0.2f, 8820},
        {"no steps vocodes the noise", 1.0f, 1.0f, 0, 1.0f, 44100},
        {"one step", 1.0f, 1.0f, 1, 1.0f, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto audio = engine.infer("Hello.", "en", supertonic3Style(c.styleSeconds), c.steps, c.speed);
        ASSERT_TRUE(audio) << audio.error().userMessage();
        // The stand-in's duration is a float sum of 128 values: within a few units in the last place.
        EXPECT_NEAR(audio->duration, c.duration, 1e-6);
        EXPECT_EQ(audio->samples.size(), static_cast<std::size_t>(audio->duration * 44100.0f));
        EXPECT_NEAR(static_cast<double>(audio->samples.size()), static_cast<double>(c.samples), 1.0);
        EXPECT_EQ(countLevel(audio->samples, expectedLevel(c.steps), 0, audio->samples.size()), audio->samples.size());
    }
}

TEST_F(Supertonic3SynthesizerTest, BucketedLatentsArePaddedForTheEstimatorAndCroppedForTheVocoder)
{
    // 6.96 s: 306,936 samples, 100 latent frames, run in the 128 bucket (whose graph takes
    // exactly 128 frames) and vocoded as 100 frames, then trimmed.
    const auto engine = synthesizer(loadedStore(VE::aneBucketed(Q::int4)));
    const auto audio = engine.infer("Hello.", "en", supertonic3Style(6.96f), 8, 1.0f);
    ASSERT_TRUE(audio) << audio.error().userMessage();
    const auto expected = static_cast<std::size_t>(audio->duration * 44100.0f);
    EXPECT_NEAR(audio->duration, 6.96f, 1e-5);
    EXPECT_EQ(audio->samples.size(), expected);
    EXPECT_EQ(countLevel(audio->samples, expectedLevel(8), 0, expected), expected);
}

TEST_F(Supertonic3SynthesizerTest, ModelOutputsThatBreakTheNextStepAreRefused)
{
    const struct {
        const char* label;
        std::string folder;
        std::string graph;
        std::string description;
        Error expected;
    } cases[] = {
        {"two durations", "DurationPredictor.mlmodelc",
         R"(agraph (int32[1,N] text_ids, float[1,1,N] text_mask, float[1,8,16] style_dp) => (float[2] duration) {
              duration = Constant <value = float[2] {1.0, 1.0}> ()
            })",
         R"({"inputs":[{"name":"text_ids","type":"multiArray","dataType":"int32","shape":[1,-1]},
                       {"name":"text_mask","type":"multiArray","dataType":"float32","shape":[1,1,-1]},
                       {"name":"style_dp","type":"multiArray","dataType":"float32","shape":[1,8,16]}],
             "outputs":[{"name":"duration","type":"multiArray","dataType":"float32","shape":[2]}]})",
         Error::inferenceFailed("duration_predictor", "expected 1 duration, got 2")},
        {"a NaN duration", "DurationPredictor.mlmodelc",
         R"(agraph (int32[1,N] text_ids, float[1,1,N] text_mask, float[1,8,16] style_dp) => (float[1] duration) {
              zero = Constant <value = float[1] {0.0}> ()
              duration = Div (zero, zero)
            })",
         R"({"inputs":[{"name":"text_ids","type":"multiArray","dataType":"int32","shape":[1,-1]},
                       {"name":"text_mask","type":"multiArray","dataType":"float32","shape":[1,1,-1]},
                       {"name":"style_dp","type":"multiArray","dataType":"float32","shape":[1,8,16]}],
             "outputs":[{"name":"duration","type":"multiArray","dataType":"float32","shape":[1]}]})",
         Error::inferenceFailed("duration_predictor", "duration is not finite")},
        {"an estimator output twice too long", "VectorEstimator.mlmodelc",
         R"(agraph (float[1,144,L] noisy_latent, float[1,256,N] text_emb, float[1,50,256] style_ttl, float[1,1,L] latent_mask,
                    float[1,1,N] text_mask, float[1] current_step, float[1] total_step) => (float[1,144,M] denoised_latent) {
              denoised_latent = Concat <axis = 2> (noisy_latent, noisy_latent)
            })",
         R"({"inputs":[{"name":"noisy_latent","type":"multiArray","dataType":"float32","shape":[1,144,-1]},
                       {"name":"text_emb","type":"multiArray","dataType":"float32","shape":[1,256,-1]},
                       {"name":"style_ttl","type":"multiArray","dataType":"float32","shape":[1,50,256]},
                       {"name":"latent_mask","type":"multiArray","dataType":"float32","shape":[1,1,-1]},
                       {"name":"text_mask","type":"multiArray","dataType":"float32","shape":[1,1,-1]},
                       {"name":"current_step","type":"multiArray","dataType":"float32","shape":[1]},
                       {"name":"total_step","type":"multiArray","dataType":"float32","shape":[1]}],
             "outputs":[{"name":"denoised_latent","type":"multiArray","dataType":"float32","shape":[1,144,-1]}]})",
         Error::invalidTensorShape("vector_estimator", "[1, 144, 15]", "count=4320")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::installSupertonic3Repository(root.path());
        fs::remove_all(repository / c.folder);
        testing::writeCompiledModel(repository, c.folder, c.graph, c.description);
        const auto audio = synthesizer(loadedStore()).infer("Hello.", "en", supertonic3Style(1.0f), 2, 1.0f);
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error(), c.expected) << audio.error().userMessage();
    }

    // A vocoder that names its output otherwise.
    testing::installSupertonic3Repository(root.path());
    auto description = nlohmann::json::parse(readText(repository / "Vocoder.mlmodelc" / "coremldata.bin"));
    description["outputs"][0]["name"] = "audio";
    description["graphNames"] = {{"audio", "wav"}};
    writeText(repository / "Vocoder.mlmodelc" / "coremldata.bin", description.dump());
    const auto audio = synthesizer(loadedStore()).infer("Hello.", "en", supertonic3Style(1.0f), 1, 1.0f);
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().userMessage(), "Supertonic3 vocoder inference failed: missing 'wav' output");
}

TEST_F(Supertonic3SynthesizerTest, RefusesOpenPreconditionsAndUnloadedModels)
{
    auto store = loadedStore();
    const auto engine = synthesizer(store);
    const auto style = supertonic3Style(1.0f);
    EXPECT_EQ(engine.infer("Hi.", "en", style, -1, 1.0f).error().kind, Error::Kind::invalidArgument);
    EXPECT_EQ(engine.infer("Hi.", "en", style, 1, std::nanf("")).error().kind, Error::Kind::invalidArgument);
    EXPECT_EQ(engine.infer("Hi.", "en", style, 1, INFINITY).error().kind, Error::Kind::invalidArgument);
    EXPECT_EQ(engine.infer("Hi.", "zh", style, 1, 1.0f).error(), Error::unsupportedLanguage("zh"));
    EXPECT_EQ(engine.infer("\U0001F600", "en", style, 1, 1.0f).error(), Error::emptyText());
    auto shortStyle = style;
    shortStyle.ttlValues.resize(12544);
    EXPECT_EQ(engine.infer("Hi.", "en", shortStyle, 1, 1.0f).error(),
              Error::invalidTensorShape("tensor", "[1, 50, 256]",
                                        "len=12544 (Supertonic3 makeFloat32 tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 12544)"));
    // A clean-up while a synthesis holds the synthesizer: its next model request fails.
    store->unload();
    EXPECT_EQ(engine.infer("Hi.", "en", style, 1, 1.0f).error(), Error::notInitialized());
}

TEST_F(Supertonic3PipelineTest, ManagerLifecycle)
{
    auto engine = manager();
    const auto style = supertonic3Style(1.0f);
    EXPECT_FALSE(engine.isAvailable());
    EXPECT_EQ(engine.synthesize("Hi.", "en", style).error(), Error::notInitialized());
    testing::ScopedLogCapture logs;
    ASSERT_TRUE(engine.initialize());
    EXPECT_TRUE(engine.isAvailable());
    EXPECT_TRUE(logs.sink().contains("Supertonic3Manager", "Supertonic-3 ready (compute units: cpuOnly)"));
    EXPECT_TRUE(logs.sink().contains("Supertonic3ResourceDownloader", "Supertonic-3 assets found in cache at " + repository.string()));
    // A second initialise loads nothing: the folder is gone and it still succeeds.
    fs::remove_all(repository);
    EXPECT_TRUE(engine.initialize());
    EXPECT_TRUE(engine.synthesize("Hi.", "en", style, 1, 1.0f, 0.0f));
    engine.cleanup();
    EXPECT_FALSE(engine.isAvailable());
    EXPECT_EQ(engine.synthesize("Hi.", "en", style).error(), Error::notInitialized());
    EXPECT_FALSE(engine.initialize()) << "after clean-up a fresh store looks for the files again";
}

TEST_F(Supertonic3PipelineTest, ManagerRefusesABadCharacterIndexAndKeepsNothing)
{
    for (const char* bad : {"{", R"({"a":1})", R"([1, "x"])"}) {
        SCOPED_TRACE(bad);
        writeText(repository / "unicode_indexer.json", bad);
        auto engine = manager();
        const auto ready = engine.initialize();
        ASSERT_FALSE(ready);
        EXPECT_EQ(ready.error().kind, Error::Kind::unicodeIndexerLoadFailed);
        EXPECT_EQ(ready.error().userMessage().rfind("Supertonic3 unicode_indexer.json load failed: ", 0), 0u);
        EXPECT_FALSE(engine.isAvailable());
        EXPECT_EQ(engine.store(), nullptr);
    }
}

TEST_F(Supertonic3PipelineTest, ManagerJoinsChunksWithPauses)
{
    auto engine = manager();
    ASSERT_TRUE(engine.initialize());
    const auto style = supertonic3Style(1.0f);
    const float level = expectedLevel(2);
    const std::string sixtyOne = "This first sentence is thirty one. The second one is here.";  // 58 characters

    const struct {
        const char* label;
        std::string text;
        std::string language;
        float silence;
        std::size_t chunks;
        std::size_t pause;
    } cases[] = {
        {"one chunk, no pause however long", "Hello.", "en", 10.0f, 1, 0},
        {"three paragraphs", "A.\n\nB.\n\nC.", "en", 0.05f, 3, 2205},
        {"latin limit 70", sixtyOne, "en", 0.05f, 1, 0},
        {"ko limit 57", sixtyOne, "ko", 0.05f, 2, 2205},
        {"ja limit 57", sixtyOne, "ja", 0.05f, 2, 2205},
        {"zero pause", "A.\n\nB.", "en", 0.0f, 2, 0},
        {"negative pause", "A.\n\nB.", "en", -0.5f, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto audio = engine.synthesize(c.text, c.language, style, 2, 1.0f, c.silence);
        ASSERT_TRUE(audio) << audio.error().userMessage();
        ASSERT_EQ(audio->samples.size(), c.chunks * 44100 + (c.chunks - 1) * c.pause);
        for (std::size_t k = 0; k < c.chunks; ++k) {
            const std::size_t start = k * (44100 + c.pause);
            EXPECT_EQ(countLevel(audio->samples, level, start, start + 44100), 44100u) << "chunk " << k;
            if (k + 1 < c.chunks) {
                EXPECT_EQ(countLevel(audio->samples, 0.0f, start + 44100, start + 44100 + c.pause), c.pause);
            }
        }
        const float silences = c.chunks == 1 ? 0.0f : static_cast<float>(c.chunks - 1) * c.silence;
        EXPECT_NEAR(audio->duration, static_cast<float>(c.chunks) + silences, 1e-5);
    }
    // "KO" is no CJK code: chunked at 70, then refused by the front end.
    EXPECT_EQ(engine.synthesize(sixtyOne, "KO", style).error(), Error::unsupportedLanguage("KO"));
    EXPECT_EQ(engine.synthesize(" \n ", "en", style).error(), Error::emptyText());
    // A failing second chunk fails the call; nothing of the first is returned.
    EXPECT_EQ(engine.synthesize("A.\n\n\U0001F600", "en", style, 2, 1.0f, 0.05f).error(), Error::emptyText());
    EXPECT_EQ(engine.synthesize("A.\n\nB.", "en", style, 2, 1.0f, std::nanf("")).error().kind, Error::Kind::invalidArgument);
    EXPECT_EQ(engine.synthesize("A.", "en", style, -2, 1.0f, 0.0f).error().kind, Error::Kind::invalidArgument);
}

TEST_F(Supertonic3PipelineTest, SynthesesOnSeveralThreadsShareTheModels)
{
    auto engine = manager(VE::aneBucketed(Q::int8));
    ASSERT_TRUE(engine.initialize());
    std::vector<std::expected<Supertonic3Audio, Supertonic3Error>> results(4, std::unexpected(Error::notInitialized()));
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < results.size(); ++i) {
            workers.emplace_back([&, i] {
                results[i] = engine.synthesize("First part.\n\nSecond part.", "en", supertonic3Style(0.5f + 0.5f * static_cast<float>(i)), 2, 1.0f, 0.05f);
            });
        }
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i]) << results[i].error().userMessage();
        const double seconds = 0.5 + 0.5 * static_cast<double>(i);
        EXPECT_NEAR(results[i]->duration, 2 * seconds + 0.05, 1e-5);
        EXPECT_NEAR(static_cast<double>(results[i]->samples.size()), 2 * seconds * 44100 + 2205, 2.0);
        EXPECT_EQ(countLevel(results[i]->samples, expectedLevel(2), 0, results[i]->samples.size()),
                  results[i]->samples.size() - 2205);
    }
    EXPECT_EQ(engine.store()->loadedBucketCount(), 1u) << "the 128 bucket loads once, whichever thread asks first";
}

TEST_F(Supertonic3PipelineTest, KoreanChunksTooLongForTheEncoderAreSpokenWhole)
{
    // 57 syllables fit the chunk limit but decompose to 171 scalars: without a second cut the
    // encoder would drop the end of the text. Each piece is synthesized instead.
    std::string text;
    for (int i = 0; i < 57; ++i) text += "\xEA\xB0\x81";
    auto engine = manager();
    ASSERT_TRUE(engine.initialize());
    const auto audio = engine.synthesize(text, "ko", supertonic3Style(1.0f), 1, 1.0f, 0.05f);
    ASSERT_TRUE(audio) << audio.error().userMessage();
    EXPECT_EQ(audio->samples.size(), 2 * 44100u + 2205u);
}

TEST_F(Supertonic3PipelineTest, LogsNeverCarryTheText)
{
    testing::ScopedLogCapture logs;
    auto engine = manager();
    ASSERT_TRUE(engine.initialize());
    ASSERT_TRUE(engine.synthesize("Quixotic zebras.\n\nMarmalade.", "en", supertonic3Style(1.0f), 1, 1.0f, 0.05f));
    EXPECT_FALSE(engine.synthesize("Quixotic \U0001F600.\n\n\U0001F600", "en", supertonic3Style(1.0f), 1, 1.0f, 0.05f));
    for (const auto& record : logs.sink().records()) {
        for (const char* word : {"Quixotic", "zebras", "Marmalade"}) {
            EXPECT_EQ(record.message.find(word), std::string::npos) << record.category << ": " << record.message;
        }
    }
}

TEST_F(Supertonic3PipelineTest, DownloadAndCreateGivesAReadyManagerOrTheFailure)
{
    auto ready = Supertonic3Manager::downloadAndCreate(root.path(), MLComputeUnits::cpuOnly, VE::dynamic(Q::int4));
    ASSERT_TRUE(ready) << ready.error().userMessage();
    EXPECT_TRUE((*ready)->isAvailable());
    testing::TemporaryFolder empty;
    const auto failed = Supertonic3Manager::downloadAndCreate(empty.path(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::downloadFailed) << "offline: " << failed.error().userMessage();
}

}  // namespace
}  // namespace vocalbrook
