#include <Vocalbrook/TTS/LuxTts/Assets/LuxTtsModelStore.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsManager.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h>

#include "LuxTtsFixtures.h"
#include "TestFixtures.h"

#include <Vocalbrook/Shared/AudioConverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using Kind = LuxTtsError::Kind;
using testing::idRun;
using testing::promptTone;

// One stand-in repository for the whole suite: its graphs take a few seconds to write.
class LuxTtsPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testing::TemporaryFolder>();
        testing::writeStandInRepository(*folder / "luxtts", "gpu,ane");
    }
    static void TearDownTestSuite() { folder.reset(); }

    static fs::path root() { return folder->path(); }

    std::shared_ptr<LuxTtsModelStore> loadedStore(std::string variant = "gpu",
                                                  std::optional<MLComputeUnits> override = std::nullopt) const
    {
        auto store = std::make_shared<LuxTtsModelStore>(root(), std::move(variant), override);
        const auto loaded = store->loadIfNeeded();
        EXPECT_TRUE(loaded) << (loaded ? "" : describe(loaded.error()));
        return store;
    }

    static inline std::unique_ptr<testing::TemporaryFolder> folder;
    testing::ScopedLogCapture capture;
};

// 25,600 samples are 100 mel frames.
constexpr std::size_t hundredFrames = 25'600;

TEST_F(LuxTtsPipelineTest, WholeSynthesisMatchesTheNumpyTwin)
{
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), loadedStore());
    struct Case {
        const char* name;
        float rms;
        float speed;
        std::uint64_t seed;
    };
    for (const Case& c : {Case{"quiet prompt, raised then lowered", 0.05F, 1.0F, 42},
                          Case{"loud prompt, untouched", 0.2F, 2.0F, 7}}) {
        const auto prompt = promptTone(hundredFrames, c.rms);
        const auto promptIds = idRun(20);
        const auto textIds = idRun(10, 5);
        const auto result = synthesizer.synthesize(promptIds, textIds, prompt, c.speed, c.seed);
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        const std::int64_t generated = c.speed == 1.0F ? 50 : 25;
        EXPECT_EQ(result->promptFrames, 100);
        EXPECT_EQ(result->generatedFrames, generated);
        EXPECT_EQ(result->featuresLength, 100 + generated);
        EXPECT_EQ(result->sampleRate, 48000);
        const auto expected = testing::twinSynthesis(prompt, promptIds, textIds, c.speed, c.seed);
        ASSERT_EQ(result->samples.size(), expected.size()) << c.name;
        EXPECT_EQ(result->samples.size(), static_cast<std::size_t>((generated - 1) * 512));
        float worst = 0.0F;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(result->samples[i] - expected[i]));
        EXPECT_LT(worst, 2e-5F) << c.name;
    }
    EXPECT_TRUE(capture.sink().contains("LuxTtsSynthesizer",
                                        "LuxTTS synth: prompt 100 frames, generated 50 frames (bucket 282), 25088 samples @48kHz"));
}

TEST_F(LuxTtsPipelineTest, SeedsRepeatAndSeedZeroIsTheFixedSeed)
{
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), loadedStore());
    const auto prompt = promptTone(hundredFrames, 0.1F);
    const auto run = [&](std::uint64_t seed) { return synthesizer.synthesize(idRun(20), idRun(10), prompt, 1.0F, seed).value().samples; };
    EXPECT_EQ(run(0), run(0xdeadbeefcafebabeULL));
    EXPECT_EQ(run(9), run(9));
    EXPECT_NE(run(9), run(10));
}

TEST_F(LuxTtsPipelineTest, LimitsOfTheFixedShapes)
{
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), loadedStore());
    struct Case {
        const char* name;
        std::size_t promptSamples;
        std::size_t promptIds;
        std::size_t textIds;
        float speed;
        std::optional<LuxTtsError> error;  // none: succeeds
        std::int64_t bucket = 0;
    };
    const std::vector<Case> cases{
        {"G 282 takes the small vocoder", 282 * 256, 1, 1, 1.0F, std::nullopt, 282},
        {"G 283 takes the large vocoder", 283 * 256, 1, 1, 1.0F, std::nullopt, 555},
        {"255 tokens leave the pad slot", 300 * 256, 250, 5, 1.0F, std::nullopt, 282},
        {"256 tokens", 300 * 256, 250, 6, 1.0F, LuxTtsError::inputTooLong("prompt + text tokens 256 + pad slot > 256")},
        {"speed 0.09", hundredFrames, 20, 10, 0.09F,
         LuxTtsError::inputTooLong("generated frames 556 exceed the largest vocoder bucket (555)")},
        {"G 1", hundredFrames, 100, 1, 1.0F, LuxTtsError::tokenizerFailed("estimated only 1 generated frames \u2014 text too short")},
        {"estimate past 64 bits", hundredFrames, 1, 1, 1e-30F,
         LuxTtsError::inputTooLong("features length beyond 2^63 > 1024 frames (shorter text or shorter prompt required)")},
        {"past 1024 frames", 600 * 256, 1, 2, 1.0F,
         LuxTtsError::inputTooLong("features length 1407 > 1024 frames (shorter text or shorter prompt required)")},
        {"fewer frames than tokens", 50 * 256, 100, 150, 1.0F, LuxTtsError::degenerateDuration(125, 250)},
        {"127 samples", 127, 1, 1, 1.0F, LuxTtsError::invalidPromptAudio("prompt too short for one mel frame")},
        {"speed 0", hundredFrames, 1, 1, 0.0F, LuxTtsError::invalidPromptAudio("speed must be > 0 (got 0.0)")},
        {"speed NaN", hundredFrames, 1, 1, std::nanf(""), LuxTtsError::invalidPromptAudio("speed must be > 0 (got nan)")},
        {"speed -1.5", hundredFrames, 1, 1, -1.5F, LuxTtsError::invalidPromptAudio("speed must be > 0 (got -1.5)")},
        {"no prompt ids", hundredFrames, 0, 1, 1.0F, LuxTtsError::tokenizerFailed("prompt produced no tokens")},
        {"no text ids", hundredFrames, 1, 0, 1.0F, LuxTtsError::tokenizerFailed("text produced no tokens")},
        {"no samples", 0, 1, 1, 1.0F, LuxTtsError::invalidPromptAudio("no samples")},
    };
    for (const Case& c : cases) {
        // 600 × 256 samples are cut to 120,000 (469 frames): 469 + 2 × 469 = 1407.
        const auto result = synthesizer.synthesize(idRun(c.promptIds), idRun(c.textIds), promptTone(c.promptSamples, 0.1F),
                                                   c.speed, 1);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name << ": " << result.error();
            continue;
        }
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_TRUE(capture.sink().contains("LuxTtsSynthesizer", "LuxTTS synth: prompt " + std::to_string(result->promptFrames)
                                                                     + " frames, generated "
                                                                     + std::to_string(result->generatedFrames) + " frames (bucket "
                                                                     + std::to_string(c.bucket) + "), "
                                                                     + std::to_string(result->samples.size()) + " samples @48kHz"))
            << c.name;
        EXPECT_LE(result->samples.size(), static_cast<std::size_t>((result->generatedFrames - 1) * 512)) << c.name;
    }
}

TEST_F(LuxTtsPipelineTest, PromptLengthLoudnessAndWideIds)
{
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), loadedStore());
    // 120,000 samples are used whole; the 120,001st is cut, so its value changes nothing.
    auto prompt = promptTone(120'000, 0.1F);
    const auto whole = synthesizer.synthesize(idRun(100), idRun(20), prompt, 1.0F, 3);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->promptFrames, 469);
    prompt.push_back(0.9F);
    EXPECT_EQ(synthesizer.synthesize(idRun(100), idRun(20), prompt, 1.0F, 3)->samples, whole->samples);

    EXPECT_EQ(synthesizer.synthesize(idRun(20), idRun(10), std::vector<float>(hundredFrames, 0.0F), 1.0F, 1).error(),
              LuxTtsError::invalidPromptAudio("prompt audio is silent"));
    std::vector<std::int64_t> wide = idRun(10);
    wide[3] = std::int64_t{1} << 32;
    EXPECT_EQ(synthesizer.synthesize(idRun(20), wide, promptTone(hundredFrames, 0.1F), 1.0F, 1).error().kind,
              Kind::tokenizerFailed);
}

TEST_F(LuxTtsPipelineTest, OutputLayoutIsCheckedBeforeReading)
{
    auto narrow = MLMultiArray::make({1, 3, 50}, MLMultiArrayDataType::float32).value();
    std::vector<float> destination(300);
    EXPECT_EQ(LuxTtsSynthesizer::copyRows(*narrow, destination, 3, 100, "TextEncoder").error(),
              LuxTtsError::inferenceFailed("TextEncoder", "unexpected output layout: shape [1, 3, 50] strides [150, 50, 1] "
                                                          "dtype 65568 for 3\u00d7100 read"));
    auto flat = MLMultiArray::make({500}, MLMultiArrayDataType::float32).value();
    EXPECT_FALSE(LuxTtsSynthesizer::copyRows(*flat, destination, 1, 100, "Vocoder282"));
    auto half = MLMultiArray::make({1, 4, 100}, MLMultiArrayDataType::float16).value();
    EXPECT_FALSE(LuxTtsSynthesizer::copyRows(*half, destination, 3, 100, "TextEncoder"));
    auto wide = MLMultiArray::make({1, 4, 120}, MLMultiArrayDataType::float32).value();
    for (std::int64_t i = 0; i < wide->count(); ++i) wide->setValue(i, static_cast<double>(i));
    ASSERT_TRUE(LuxTtsSynthesizer::copyRows(*wide, destination, 3, 100, "TextEncoder"));
    EXPECT_EQ(destination[0], 0.0F);
    EXPECT_EQ(destination[100], 120.0F) << "rows are read through the row stride";
    EXPECT_EQ(destination[299], 339.0F);
}

TEST_F(LuxTtsPipelineTest, StoreLoadsLazilyAndRecordsComputeUnits)
{
    using U = MLComputeUnits;
    struct Case {
        std::string variant;
        std::optional<U> override;
        U models;
        U vocoders;
    };
    for (const Case& c : {Case{"gpu", std::nullopt, U::cpuAndGPU, U::cpuAndGPU},
                          Case{"ane", std::nullopt, U::cpuAndNeuralEngine, U::cpuAndGPU},
                          Case{"ane", U::cpuOnly, U::cpuOnly, U::cpuOnly}}) {
        const auto store = loadedStore(c.variant, c.override);
        EXPECT_EQ(store->textEncoder().value()->configuration().computeUnits, c.models) << c.variant;
        EXPECT_EQ(store->fmDecoder().value()->folder(), root() / "luxtts" / c.variant / "FmDecoder.mlmodelc");
        EXPECT_EQ(store->vocoder(555).value()->configuration().computeUnits, c.vocoders) << c.variant;
    }
    EXPECT_TRUE(capture.sink().contains("LuxTtsModelStore", "Loaded ane/TextEncoder.mlmodelc"));

    const auto store = loadedStore();
    const auto before = capture.sink().messages("LuxTtsModelStore").size();
    const auto first = store->vocoder(282).value();
    EXPECT_EQ(store->vocoder(282).value(), first) << "cached after the first use";
    EXPECT_EQ(capture.sink().messages("LuxTtsModelStore").size(), before + 1);
    store->unload();
    EXPECT_EQ(store->textEncoder().error(), LuxTtsError::notInitialized());
    EXPECT_EQ(store->tokenizer().error(), LuxTtsError::notInitialized());
    EXPECT_NE(store->vocoder(282).value(), first) << "loaded again from the known folder";

    const LuxTtsModelStore never(root(), "gpu", std::nullopt);
    EXPECT_EQ(const_cast<LuxTtsModelStore&>(never).vocoder(282).error(), LuxTtsError::notInitialized());

    auto other = std::make_shared<LuxTtsModelStore>(root(), "cpu", std::nullopt);
    fs::create_directories(root() / "luxtts" / "cpu");
    for (const std::string name : {"TextEncoder.mlmodelc", "FmDecoder.mlmodelc"}) {
        fs::create_directories(root() / "luxtts" / "cpu" / name);
    }
    const auto failed = other->loadIfNeeded();
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<LuxTtsError>(failed.error()).kind, Kind::corruptedModel);
    fs::remove_all(root() / "luxtts" / "cpu");
}

TEST_F(LuxTtsPipelineTest, SynthesesRunAtOnceOnOneSynthesizer)
{
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), loadedStore());
    const auto prompt = promptTone(hundredFrames, 0.1F);
    const auto alone = synthesizer.synthesize(idRun(20), idRun(10), prompt, 1.0F, 11).value().samples;
    std::vector<std::vector<float>> outputs(4);
    {
        std::vector<std::jthread> threads;
        for (auto& output : outputs) {
            threads.emplace_back([&] { output = synthesizer.synthesize(idRun(20), idRun(10), prompt, 1.0F, 11).value().samples; });
        }
    }
    for (const auto& output : outputs) EXPECT_EQ(output, alone);
}

TEST_F(LuxTtsPipelineTest, AnUnloadBetweenReadsFailsTheNextRead)
{
    const auto store = loadedStore();
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), store);
    store->unload();
    EXPECT_EQ(synthesizer.synthesize(idRun(20), idRun(10), promptTone(hundredFrames, 0.1F), 1.0F, 1).error(),
              LuxTtsError::notInitialized());
}

// Points the front end's data folder at a folder for the scope.
class ScopedEnvironmentDataDir {
public:
    explicit ScopedEnvironmentDataDir(const fs::path& folder)
    {
        const std::string name(LuxTtsG2p::resourceDirectoryVariable);
        if (const char* old = std::getenv(name.c_str())) m_previous = old;
        ::setenv(name.c_str(), folder.c_str(), 1);
    }
    ScopedEnvironmentDataDir(const ScopedEnvironmentDataDir&) = delete;
    ScopedEnvironmentDataDir& operator=(const ScopedEnvironmentDataDir&) = delete;
    ~ScopedEnvironmentDataDir()
    {
        const std::string name(LuxTtsG2p::resourceDirectoryVariable);
        if (m_previous) ::setenv(name.c_str(), m_previous->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::optional<std::string> m_previous;
};

class LuxTtsManagerTest : public LuxTtsPipelineTest {
protected:
    fs::path writePrompt(const std::vector<float>& samples)
    {
        const auto bytes = AudioWAV::data(samples, 24000.0, false);
        const fs::path file = scratch / "prompt.wav";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    testing::TemporaryFolder scratch;
};

TEST_F(LuxTtsManagerTest, LifecycleAndEntries)
{
    LuxTtsManager manager(root(), "gpu");
    const auto prompt = writePrompt(promptTone(hundredFrames, 0.1F));
    const auto ids = idRun(10);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(std::get<LuxTtsError>(manager.synthesize(ids, prompt, idRun(20)).error()), LuxTtsError::notInitialized());
    EXPECT_EQ(std::get<LuxTtsError>(manager.synthesize(LuxTtsManager::Phonemes{"abc"}, prompt, LuxTtsManager::Phonemes{"de"}).error()),
              LuxTtsError::notInitialized());
    manager.cleanup();  // nothing to release

    ASSERT_TRUE(manager.initialize());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(capture.sink().contains("LuxTtsManager", "LuxTTS ready (variant: gpu)"));
    const auto cacheLines = capture.sink().messages("LuxTtsResourceDownloader").size();
    ASSERT_TRUE(manager.initialize());
    EXPECT_EQ(capture.sink().messages("LuxTtsResourceDownloader").size(), cacheLines) << "a second initialize loads nothing";

    const auto byIds = manager.synthesize(ids, prompt, idRun(20));
    ASSERT_TRUE(byIds) << describe(byIds.error());
    EXPECT_EQ(byIds->generatedFrames, 50);
    // Letters a… are ids 1…: the phoneme entry gives the same request.
    const auto byPhonemes = manager.synthesize(LuxTtsManager::Phonemes{"abcdefghij"}, prompt,
                                               LuxTtsManager::Phonemes{"abcdefghijklmnopqrst"});
    ASSERT_TRUE(byPhonemes) << describe(byPhonemes.error());
    EXPECT_EQ(byPhonemes->samples, byIds->samples);

    const auto unreadable = manager.synthesize(ids, scratch / "missing.wav", idRun(20));
    ASSERT_FALSE(unreadable);
    const auto& error = std::get<LuxTtsError>(unreadable.error());
    EXPECT_EQ(error.kind, Kind::invalidPromptAudio);
    EXPECT_TRUE(error.text.starts_with("cannot load " + (scratch / "missing.wav").string() + ": ")) << error.text;

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(std::get<LuxTtsError>(manager.synthesize(ids, prompt, idRun(20)).error()), LuxTtsError::notInitialized());
    ASSERT_TRUE(manager.initialize()) << "initialize again after cleanup";
    EXPECT_TRUE(manager.synthesize(ids, prompt, idRun(20)));

    const auto made = LuxTtsManager::downloadAndCreate(root(), "ane", MLComputeUnits::cpuOnly);
    ASSERT_TRUE(made) << describe(made.error());
    EXPECT_TRUE((*made)->isAvailable());
    EXPECT_TRUE(capture.sink().contains("LuxTtsManager", "LuxTTS ready (variant: ane)"));
}

TEST_F(LuxTtsManagerTest, TextNeedsTheResourceFilesThisBuildLacks)
{
    ScopedEnvironmentDataDir dataDir(scratch.path());
    LuxTtsManager manager(root(), "gpu");
    const auto prompt = writePrompt(promptTone(hundredFrames, 0.1F));
    EXPECT_EQ(std::get<LuxTtsError>(manager.synthesize(LuxTtsManager::Text{"Hello."}, prompt, LuxTtsManager::Text{"Hi."}).error()),
              LuxTtsError::notInitialized()) << "models are checked first";
    const auto g2p = manager.englishG2p();
    ASSERT_FALSE(g2p) << "no resource files here";
    EXPECT_EQ(g2p.error().kind, Kind::tokenizerFailed);
    ASSERT_TRUE(manager.initialize());
    const auto spoken = manager.synthesize(LuxTtsManager::Text{"Hello."}, prompt, LuxTtsManager::Text{"Hi."});
    ASSERT_FALSE(spoken);
    EXPECT_EQ(std::get<LuxTtsError>(spoken.error()), g2p.error());
}

TEST_F(LuxTtsManagerTest, TextMakesTheFrontEndOnceAndKeepsItAcrossCleanup)
{
    const auto made = testing::runCommand({testing::python3, std::string(VOCALBROOK_LUXTTS_TEST_DIR) + "/G2p/make_luxtts_g2p_resources.py",
                                           scratch.path().string()});
    ASSERT_EQ(made.exitCode, 0) << "make_luxtts_g2p_resources.py failed";
    ScopedEnvironmentDataDir dataDir(scratch / "good");
    LuxTtsManager manager(root(), "gpu");
    const auto prompt = writePrompt(promptTone(hundredFrames, 0.1F));
    ASSERT_TRUE(manager.initialize());
    const auto first = manager.synthesize(LuxTtsManager::Text{"Hello world."}, prompt, LuxTtsManager::Text{"A cat and a dog."});
    ASSERT_TRUE(first) << describe(first.error());
    EXPECT_GE(first->generatedFrames, 2);

    // Without its files the kept front end still serves, through a cleanup too.
    fs::remove_all(scratch / "good");
    manager.cleanup();
    ASSERT_TRUE(manager.initialize());
    const auto again = manager.synthesize(LuxTtsManager::Text{"Hello world."}, prompt, LuxTtsManager::Text{"A cat and a dog."});
    ASSERT_TRUE(again) << describe(again.error());
    EXPECT_EQ(again->samples, first->samples);
    EXPECT_TRUE(manager.englishG2p());
}

}  // namespace
}  // namespace vocalbrook
