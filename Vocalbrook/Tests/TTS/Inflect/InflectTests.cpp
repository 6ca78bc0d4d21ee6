// The Inflect engine on tiny graphs: symbols, noise beside numpy, the synthesizer's durations,
// latent and buckets, the store, and the manager's chunks, pauses, seeds and front end.

#include "InflectTestGraphs.h"
#include "TestFixtures.h"

#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/TTS/Inflect/Assets/InflectModelStore.h"
#include "Vocalbrook/TTS/Inflect/InflectManager.h"
#include "Vocalbrook/TTS/Inflect/Pipeline/InflectSynthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace vocalbrook;
using namespace inflecttest;
namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;
using Ids = std::vector<std::int32_t>;

TEST(InflectBasicsTest, SymbolsAreScalarsAndTheApostropheTakesItsLaterPlace)
{
    EXPECT_EQ(InflectSymbols::symbols().size(), 178U);
    EXPECT_EQ(InflectSymbols::map().size(), 177U);
    EXPECT_EQ(InflectSymbols::sequence("a#b"), (Ids{43, 44}));
    EXPECT_EQ(InflectSymbols::sequence("'"), (Ids{176}));
    EXPECT_EQ(InflectSymbols::sequence("'\u0329"), (Ids{176, 175}));
    EXPECT_EQ(InflectSymbols::sequence("_ ᵻ"), (Ids{0, 16, 177}));
    const auto ids = InflectSymbols::sequence("həlˈoʊ");
    EXPECT_EQ(ids, (Ids{50, 83, 54, 156, 57, 135}));
    EXPECT_EQ(InflectSymbols::intersperse(ids), (Ids{0, 50, 0, 83, 0, 54, 0, 156, 0, 57, 0, 135, 0}));
    EXPECT_EQ(InflectSymbols::intersperse({}), (Ids{0}));
    EXPECT_EQ(InflectSymbols::intersperse(InflectSymbols::sequence("###")).size(), 1U);
}

TEST(InflectBasicsTest, VariantsConstantsAndErrorTexts)
{
    EXPECT_EQ(inflectVariantFromRawValue("micro"), InflectVariant::micro);
    EXPECT_EQ(inflectVariantFromRawValue("nano"), InflectVariant::nano);
    EXPECT_EQ(inflectVariantFromRawValue("Micro"), std::nullopt);
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::micro), 192);
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::nano), 128);
    EXPECT_EQ(InflectConstants::edgeFadeSamples, 120);
    const std::pair<InflectError, std::string> cases[] = {
        {InflectError::downloadFailed("x"), "Inflect model download failed: x"},
        {InflectError::modelFileNotFound("encoder.mlmodelc"), "Inflect model file not found: encoder.mlmodelc"},
        {InflectError::corruptedModel("encoder.mlmodelc", "bad"), "Inflect model encoder.mlmodelc failed to load: bad"},
        {InflectError::phonemizationFailed("x"), "Inflect phonemization failed: x"},
        {InflectError::inputProcessingFailed("x"), "Inflect input processing failed: x"},
        {InflectError::durationOverflow(2049, 2048),
         "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {InflectError::predictionFailed("x"), "Inflect CoreML prediction failed: x"},
        {InflectError::notInitialized(), "Inflect backend is not initialized; call initialize() first."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.userMessage(), text);
}

TEST(InflectBasicsTest, LatentNoiseMatchesVectorisedNumpyAndSeedZeroIsTheGoldenRatio)
{
    vbt::TemporaryFolder folder;
    for (const std::uint64_t seed : {1ULL, 0ULL, 0xFFFFFFFFFFFFFFFFULL}) {
        const auto twin = vbt::runCommand({vbt::python3, std::string(VOCALBROOK_INFLECT_TEST_DIR) + "/inflect_noise_twin.py",
                                           std::to_string(seed), "1001", (folder / "noise.f32").string()});
        ASSERT_EQ(twin.exitCode, 0);
        const auto expected = vbt::readFloats(folder / "noise.f32");
        ASSERT_EQ(expected.size(), 1001U);
        InflectNoise noise(seed);
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(noise.nextGaussian(), expected[i], 1e-6) << seed << " " << i;
    }
    InflectNoise zero(0);
    InflectNoise golden(0x9E3779B97F4A7C15ULL);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(zero.nextGaussian(), golden.nextGaussian());
    InflectNoise uniform(3);
    for (int i = 0; i < 1000; ++i) {
        const float u = uniform.nextUniform();
        ASSERT_GT(u, 0.0F);
        ASSERT_LE(u, 1.0F);
    }
}

TEST(InflectBasicsTest, EdgesFadeOverAtMostFiveMilliseconds)
{
    std::vector<float> ten(10, 1.0F);
    InflectSynthesizer::edgeFade(ten);
    EXPECT_EQ(ten, (std::vector<float>{0.0F, 0.2F, 0.4F, 0.6F, 0.8F, 0.8F, 0.6F, 0.4F, 0.2F, 0.0F}));
    std::vector<float> one{0.5F};
    InflectSynthesizer::edgeFade(one);
    EXPECT_EQ(one, (std::vector<float>{0.5F}));
    std::vector<float> long_(1000, 1.0F);
    InflectSynthesizer::edgeFade(long_);
    EXPECT_FLOAT_EQ(long_[119], 119.0F / 120.0F);
    EXPECT_EQ(long_[120], 1.0F);
    EXPECT_EQ(long_[879], 1.0F);
}

namespace {

class InflectEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeRepository(root / "inflect-v2-coreml/nano", InflectVariant::nano);
        // Nothing here may reach a hub: a download attempted is a failure.
        HFClient::setOfflineMode(true);
        ::setenv("XDG_CACHE_HOME", xdg.path().c_str(), 1);
    }
    void TearDown() override
    {
        HFClient::setOfflineMode(false);
        ::unsetenv("XDG_CACHE_HOME");
    }

    std::shared_ptr<InflectModelStore> loadedStore()
    {
        auto store = std::make_shared<InflectModelStore>(InflectVariant::nano, root.path(), MLComputeUnits::cpuOnly);
        const auto loaded = store->loadIfNeeded();
        EXPECT_TRUE(loaded) << loaded.error().userMessage();
        return store;
    }

    // What the echoing synthesizer gives with noise scale 0: each frame holds its token's means.
    static std::vector<float> expectedEcho(const Ids& ids, int speedDivisor = 1)
    {
        constexpr int channels = 128;
        std::vector<float> frames;
        std::int64_t total = 0;
        for (const std::int32_t id : ids) {
            const auto d = static_cast<std::int64_t>(std::ceil((1.0F / static_cast<float>(speedDivisor))
                                                               * std::exp(std::log(static_cast<float>(id % 3 + 1)) - 0.001F)));
            for (std::int64_t f = 0; f < d; ++f) {
                for (int k = 0; k < channels; ++k) frames.push_back(static_cast<float>(id) * 0.01F + static_cast<float>(k) / 1000.0F);
            }
            total += d;
        }
        std::int64_t bucket = 0;
        for (const int b : InflectConstants::frameBuckets) {
            if (b >= total) {
                bucket = b;
                break;
            }
        }
        frames.resize(static_cast<std::size_t>(bucket * channels), 0.0F);
        frames.resize(std::min(frames.size(), static_cast<std::size_t>(total * 256)));
        InflectSynthesizer::edgeFade(frames);
        for (float& v : frames) v = std::clamp(v, -1.0F, 1.0F);
        return frames;
    }

    vbt::TemporaryFolder root;
    vbt::TemporaryFolder xdg;
    vbt::ScopedLogCapture logs;
};

}  // namespace

TEST_F(InflectEngineTest, DurationsStretchThePriorsAndTheEchoCarriesThemFrameByFrame)
{
    const InflectSynthesizer synthesizer(loadedStore(), InflectVariant::nano);
    const Ids ids = InflectSymbols::intersperse(InflectSymbols::sequence("həlˈoʊ"));
    const auto samples = synthesizer.synthesize(ids, 0.0F, 1.0F, 5);
    ASSERT_TRUE(samples) << samples.error().userMessage();
    const auto expected = expectedEcho(ids);
    ASSERT_EQ(samples->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR((*samples)[i], expected[i], 1e-6) << i;
    // Token 150 has means of 1.5 and up: clamped to 1.
    const auto loud = synthesizer.synthesize(Ids{0, 150, 0}, 0.0F, 1.0F, 5);
    ASSERT_TRUE(loud);
    EXPECT_EQ(*std::max_element(loud->begin(), loud->end()), 1.0F);

    // Speed 2 halves each duration before the ceiling.
    const auto fast = synthesizer.synthesize(ids, 0.0F, 2.0F, 5);
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, expectedEcho(ids, 2));

    // With noise, the seed decides; seed 0 is the golden-ratio seed.
    const auto a = synthesizer.synthesize(ids, 0.667F, 1.0F, 0);
    EXPECT_EQ(synthesizer.synthesize(ids, 0.667F, 1.0F, 0), a);
    EXPECT_NE(synthesizer.synthesize(ids, 0.667F, 1.0F, 1), a);
    EXPECT_EQ(synthesizer.synthesize(ids, 0.667F, 1.0F, 0x9E3779B97F4A7C15ULL), a);
}

TEST_F(InflectEngineTest, InputsAndSizesOutsideTheContractAreRefused)
{
    const InflectSynthesizer synthesizer(loadedStore(), InflectVariant::nano);
    const struct {
        Ids ids;
        float noiseScale;
        float speed;
        std::string message;
    } cases[] = {
        {Ids{}, 0.5F, 1.0F, "Inflect input processing failed: token count 0 out of range (1...512)"},
        {Ids(513, 0), 0.5F, 1.0F, "Inflect input processing failed: token count 513 out of range (1...512)"},
        {Ids{0, 43, 0}, std::nanf(""), 1.0F, "Inflect input processing failed: noise scale is not finite"},
        {Ids{0, 43, 0}, 0.5F, 0.0F, "Inflect input processing failed: speed must be positive and finite"},
        {Ids{0, 43, 0}, 0.5F, -1.0F, "Inflect input processing failed: speed must be positive and finite"},
        {Ids{0, 43, 0}, 0.5F, INFINITY, "Inflect input processing failed: speed must be positive and finite"},
        // 512 ids of 2 frames (id 1) and more at a quarter speed: far past 2048 frames.
        {Ids(512, 1), 0.5F, 0.25F, "Predicted duration 4096 frames exceeds the largest bucket (2048); shorten the input chunk."},
    };
    for (const auto& entry : cases) {
        const auto result = synthesizer.synthesize(entry.ids, entry.noiseScale, entry.speed, 1);
        ASSERT_FALSE(result) << entry.message;
        EXPECT_EQ(result.error().userMessage(), entry.message);
    }
    EXPECT_TRUE(logs.sink().messages("InflectModelStore").size() == 1U);  // the encoder only: no bucket was loaded
}

TEST_F(InflectEngineTest, TheStoreLoadsEachBucketOnceAndNamesAMissingFile)
{
    auto store = loadedStore();
    EXPECT_TRUE(logs.sink().contains("InflectResourceDownloader",
                                     "Inflect nano models found in cache at " + (root / "inflect-v2-coreml/nano").string()));
    const std::pair<std::int64_t, int> cases[] = {{1, 256}, {256, 256}, {257, 384}, {640, 640}, {641, 768}, {2048, 2048}};
    for (const auto& [frames, bucket] : cases) {
        const auto found = store->synthesizer(frames);
        ASSERT_TRUE(found) << frames;
        EXPECT_EQ(found->frames, bucket) << frames;
    }
    ASSERT_TRUE(store->synthesizer(2));
    EXPECT_EQ(logs.sink().messages("InflectModelStore").size(), 1U + 5U);  // encoder and five buckets, each once
    EXPECT_EQ(store->synthesizer(2049).error(), InflectError::durationOverflow(2049, 2048));

    fs::remove_all(root / "inflect-v2-coreml/nano/synthesizer_f896.mlmodelc");
    EXPECT_EQ(store->synthesizer(800).error(), InflectError::modelFileNotFound("synthesizer_f896.mlmodelc"));
    store->unload();
    EXPECT_EQ(store->encoder().error(), InflectError::notInitialized());
    InflectModelStore empty(InflectVariant::nano, root.path(), MLComputeUnits::cpuOnly);
    EXPECT_EQ(empty.synthesizer(10).error(), InflectError::notInitialized());

    // A repository missing a file is downloaded whole: offline here, so the download fails.
    InflectModelStore incomplete(InflectVariant::nano, root.path(), MLComputeUnits::cpuOnly);
    const auto failed = incomplete.loadIfNeeded();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, InflectError::Kind::downloadFailed);
}

TEST_F(InflectEngineTest, ChunksArePausedByTheirLastMarkAndSeededByTheirPlace)
{
    InflectManager manager(InflectVariant::nano, root.path(), MLComputeUnits::cpuOnly, 0.5F, 1.0F);
    EXPECT_EQ(manager.synthesizeIPA("a", 1).error(), InflectError::notInitialized());
    EXPECT_EQ(manager.synthesize("a", 1).error(), InflectError::notInitialized());
    ASSERT_TRUE(manager.initialize());
    EXPECT_TRUE(manager.isAvailable());
    // No G2P assets and no lexicon in the cache, and no hub: IPA still works.
    EXPECT_EQ(logs.sink().messages("InflectManager").size(), 1U);
    EXPECT_NE(logs.sink().messages("InflectManager").front().find("English frontend load failed ("), std::string::npos);

    EXPECT_EQ(manager.synthesizeIPA("  ", 1).error().userMessage(), "Inflect input processing failed: no speakable phonemes in input");
    EXPECT_EQ(manager.synthesize("", 1).error().userMessage(), "Inflect input processing failed: no speakable phonemes in input");
    EXPECT_EQ(manager.synthesizeIPA("###", 1).error().userMessage(), "Inflect input processing failed: synthesis produced no audio");

    const std::string first = std::string(200, 'a') + ".";
    const std::string second = "bˈi";
    const auto alone = manager.synthesizeIPA(first, 7);
    const auto secondAlone = manager.synthesizeIPA(second, 8);
    ASSERT_TRUE(alone);
    ASSERT_TRUE(secondAlone);
    const struct {
        std::string mark;
        std::size_t pause;
    } pauses[] = {{".", 5280}, {"?", 6720}, {"!", 5760}, {";", 3840}, {":", 3120}, {",", 2160}, {"a", 1920}, {"…", 1920}};
    for (const auto& entry : pauses) {
        const std::string chunk = std::string(200, 'a') + entry.mark;
        EXPECT_EQ(InflectManager::pauseSamples(chunk + " \t"), entry.pause) << entry.mark;
    }
    EXPECT_EQ(InflectManager::pauseSamples("a.\u0301"), 1920U);  // a mark with a combining accent is another character
    // Over 240 characters: two chunks, the second after the first's pause and with seed + 1.
    const auto joined = manager.synthesizeIPA(first + " " + std::string(40, 'b') + " " + second, 7);
    ASSERT_TRUE(joined);
    (void)secondAlone;
    ASSERT_GT(joined->size(), alone->size() + 5280);
    EXPECT_TRUE(std::equal(alone->begin(), alone->end(), joined->begin()));
    EXPECT_TRUE(std::all_of(joined->begin() + static_cast<std::ptrdiff_t>(alone->size()),
                            joined->begin() + static_cast<std::ptrdiff_t>(alone->size() + 5280), [](float v) { return v == 0.0F; }));
    const auto tail = manager.synthesizeIPA(std::string(40, 'b') + " " + second, 8);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(std::equal(tail->begin(), tail->end(), joined->begin() + static_cast<std::ptrdiff_t>(alone->size() + 5280)));

    // The seed wraps: the second chunk of seed 2^64 − 1 uses seed 0, the golden-ratio seed.
    const auto wrapped = manager.synthesizeIPA(first + " " + std::string(40, 'b') + " " + second, ~0ULL);
    const auto golden = manager.synthesizeIPA(std::string(40, 'b') + " " + second, 0x9E3779B97F4A7C15ULL);
    ASSERT_TRUE(wrapped);
    ASSERT_TRUE(golden);
    EXPECT_TRUE(std::equal(golden->begin(), golden->end(), wrapped->end() - static_cast<std::ptrdiff_t>(golden->size())));

    // A first chunk with nothing speakable still leaves its pause.
    const auto silentFirst = manager.synthesizeIPA(std::string(239, '#') + " " + second, 3);
    ASSERT_TRUE(silentFirst);
    ASSERT_EQ(silentFirst->size(), 1920 + secondAlone->size());
    EXPECT_TRUE(std::all_of(silentFirst->begin(), silentFirst->begin() + 1920, [](float v) { return v == 0.0F; }));
    EXPECT_EQ(std::vector<float>(silentFirst->begin() + 1920, silentFirst->end()), manager.synthesizeIPA(second, 4));

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.synthesizeIPA(second, 1).error(), InflectError::notInitialized());
    ASSERT_TRUE(manager.initialize());
    EXPECT_EQ(manager.synthesizeIPA(second, 8), secondAlone);
}

TEST_F(InflectEngineTest, DownloadAndCreateGivesTheDefaultNoiseAndSpeed)
{
    auto manager = InflectManager::downloadAndCreate(InflectVariant::nano, root.path(), MLComputeUnits::cpuOnly);
    ASSERT_TRUE(manager) << manager.error().userMessage();
    EXPECT_FLOAT_EQ((*manager)->noiseScale(), 0.667F);
    EXPECT_FLOAT_EQ((*manager)->speed(), 1.0F);
    const auto missing = InflectManager::downloadAndCreate(InflectVariant::micro, root.path(), MLComputeUnits::cpuOnly);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InflectError::Kind::downloadFailed);
}
