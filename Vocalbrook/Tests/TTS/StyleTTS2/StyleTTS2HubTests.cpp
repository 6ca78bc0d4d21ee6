// The StyleTTS2 engine against a hub of Debian's nginx: default models, buckets fetched on first
// use, the English front end's assets, and the manager end to end with an espeak-ng recording as
// the reference voice (its mel held against numpy).

#include "StyleTTS2G2PFixture.h"
#include "StyleTTS2TestGraphs.h"
#include "Support/NginxHubFixture.h"
#include "TestFixtures.h"

#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/TTS/Shared/PhonemeChunker.h"
#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

using namespace vocalbrook;
using namespace styletts2test;
namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;
namespace downloads = StyleTTS2ResourceDownloader;

namespace {

constexpr const char* kStyleRepo = "BrookInference/StyleTTS-2-coreml";
constexpr const char* kKokoroRepo = "BrookInference/kokoro-82m-coreml";

// Built once: the published files of both repositories.
const std::map<std::string, std::string>& styleFiles()
{
    static const std::map<std::string, std::string> files = [] {
        vbt::TemporaryFolder staging;
        writeDefaultModels(staging / "compiled");
        for (const int t : {64, 128, 256}) writeBucketModels(staging / "compiled", t);
        return filesBelow(staging / "compiled", "iteration_3/compiled/");
    }();
    return files;
}

const std::map<std::string, std::string>& kokoroFiles()
{
    static const std::map<std::string, std::string> files = [] {
        vbt::TemporaryFolder staging;
        writeG2PAssets(staging / "kokoro");
        auto all = filesBelow(staging / "kokoro");
        // One symbol a piece, as the cache keeps them.
        all["us_lexicon_cache.json"] = R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "O"],
            "world": ["w", "ˈ", "ɜ", "ɹ", "l", "d"], "the": ["ð", "ə"], "a": ["ə"], "fox": ["f", "ˈ", "ɑ", "k", "s"],
            "ok": ["ˌ", "O", "k", "ˈ", "A"]}, "caseSensitive": {"A": ["ˈ", "A"]}})";
        return all;
    }();
    return files;
}

class StyleTTS2HubTest : public hubtest::NginxHubTest {
protected:
    void SetUp() override
    {
        NginxHubTest::SetUp();
        environment.set("XDG_CACHE_HOME", xdg.path().string());
    }

    fs::path defaultRoot() const { return xdg / "vocalbrook/Models"; }
    void publishStyle(const std::map<std::string, std::string>& files = styleFiles())
    {
        hubtest::publishRepository(www.path(), kStyleRepo, "main", files);
    }
    void publishKokoro(const std::map<std::string, std::string>& files = kokoroFiles())
    {
        hubtest::publishRepository(www.path(), kKokoroRepo, "main", files);
    }
    std::size_t requestsFor(const std::string& fragment) const { return fileRequests(fragment).size(); }

    // espeak-ng speaks at 22.05 kHz: a real recording in another rate than the engine's.
    fs::path recording(const std::string& text = "The quick brown fox jumps over the lazy dog.")
    {
        const fs::path file = scratch / "reference.wav";
        const auto spoken = vbt::runCommand({"espeak-ng", "-v", "en", "-w", file.string(), text});
        EXPECT_EQ(spoken.exitCode, 0);
        return file;
    }

    vbt::TemporaryFolder xdg;
    vbt::TemporaryFolder scratch;
};

template <class T>
std::string failure(const std::expected<T, StyleTTS2Error>& result)
{
    return result ? std::string("success") : result.error().userMessage();
}

}  // namespace

TEST_F(StyleTTS2HubTest, DefaultModelsComeOnceAndAWarmCacheAsksTheHubForNothing)
{
    publishStyle();
    const auto repo = downloads::ensureDefaultModels(models.path());
    ASSERT_TRUE(repo) << failure(repo);
    EXPECT_EQ(*repo, models / "styletts2");
    for (const auto& file : ModelNames::StyleTTS2::requiredModels()) EXPECT_TRUE(fs::exists(*repo / file)) << file;
    EXPECT_EQ(requestsFor("_t64") + requestsFor("_t128") + requestsFor("_t256"), 0U);
    EXPECT_EQ(logs.matching("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…").size(), 1U);

    const auto before = nginx.accessLog().size();
    ASSERT_TRUE(downloads::ensureDefaultModels(models.path()));
    EXPECT_EQ(nginx.accessLog().size(), before);
    EXPECT_EQ(logs.matching("StyleTTS2 default models found in cache at " + repo->string()).size(), 1U);

    // No root given: the synthesis cache's own Models folder.
    ASSERT_TRUE(downloads::ensureDefaultModels(std::nullopt));
    EXPECT_TRUE(fs::exists(defaultRoot() / "styletts2" / ModelNames::StyleTTS2::bertFile));
}

TEST_F(StyleTTS2HubTest, BucketModelsAreFetchedOnFirstUseAndOnlyWhatIsMissing)
{
    publishStyle();
    auto store = std::make_shared<StyleTTS2ModelStore>(models.path(), MLComputeUnits::cpuOnly);
    ASSERT_TRUE(store->loadIfNeeded());
    const StyleTTS2Synthesizer synthesizer(store);
    const std::vector<float> mel(800, 0.1F);
    // One of the 128 pair already present: one bundle to fetch, and only that one.
    vbt::writeCompiledModel(models / "styletts2", bucketFile(128, false), bertGraph(), bertDescription(128));
    std::vector<std::int32_t> ids(100, 50);
    const auto samples = synthesizer.synthesize(ids, mel, 10, 0.3F, 0.7F, 3);
    ASSERT_TRUE(samples) << failure(samples);
    EXPECT_EQ(logs.matching("Fetching StyleTTS2 bucket T=128 (1 bundles)").size(), 1U);
    EXPECT_GT(requestsFor("fused_diffusion_sampler_fp16_t128"), 0U);
    // Loaded once, the bucket is kept: a second request fetches nothing.
    const auto before = nginx.accessLog().size();
    ASSERT_TRUE(synthesizer.synthesize(ids, mel, 10, 0.3F, 0.7F, 3));
    EXPECT_EQ(nginx.accessLog().size(), before);

    // Neither of the 64 pair: both fetched on first use.
    EXPECT_EQ(requestsFor("_t64"), 0U);
    ids.resize(60);
    ASSERT_TRUE(synthesizer.synthesize(ids, mel, 10, 0.3F, 0.7F, 3));
    EXPECT_EQ(logs.matching("Fetching StyleTTS2 bucket T=64 (2 bundles)").size(), 1U);
    EXPECT_GT(requestsFor("bert_fp16_t64"), 0U);
    EXPECT_GT(requestsFor("fused_diffusion_sampler_fp16_t64"), 0U);

    // Off the hub, a missing bucket is a download failure naming it.
    fs::remove_all(www / "BrookInference");
    fs::remove_all(www / "api");
    ids.resize(200);
    const auto offline = synthesizer.synthesize(ids, mel, 10, 0.3F, 0.7F, 3);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().kind, StyleTTS2Error::Kind::downloadFailed);
    EXPECT_EQ(offline.error().text.rfind("bucket T=256 — ", 0), 0U) << offline.error().text;
}

TEST_F(StyleTTS2HubTest, FrontEndAssetsAlwaysGoToTheDefaultRootWhereTheSharedModelReadsThem)
{
    publishKokoro();
    ASSERT_TRUE(downloads::ensureG2PAssets());
    for (const auto& file : ModelNames::G2P::requiredModels()) {
        EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / file)) << file;
        EXPECT_FALSE(fs::exists(models / "kokoro" / file)) << file;
    }
    const auto lexicon = downloads::ensureLexiconCache();
    ASSERT_TRUE(lexicon) << failure(lexicon);
    EXPECT_EQ(*lexicon, defaultRoot() / "kokoro");
    EXPECT_EQ(hubtest::readFile(*lexicon / "us_lexicon_cache.json"), kokoroFiles().at("us_lexicon_cache.json"));

    const auto before = nginx.accessLog().size();
    ASSERT_TRUE(downloads::ensureG2PAssets());
    ASSERT_TRUE(downloads::ensureLexiconCache());
    EXPECT_EQ(nginx.accessLog().size(), before);

    fs::remove(*lexicon / "us_lexicon_cache.json");
    fs::remove(www / kKokoroRepo / "resolve/main/us_lexicon_cache.json");
    const auto missing = downloads::ensureLexiconCache();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().userMessage(),
              "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response (status 404) while downloading "
              "us_lexicon_cache.json");
}

TEST_F(StyleTTS2HubTest, TheManagerClonesARecordedVoiceFromAFreshCache)
{
    publishStyle();
    publishKokoro();
    G2PModel g2p(g2pSettings(xdg / "vocalbrook"));
    // A caller's own root: the models go there, the front end's assets to the default root.
    StyleTTS2Manager manager(models.path(), MLComputeUnits::cpuOnly, &g2p);
    EXPECT_FALSE(manager.isAvailable());
    const fs::path reference = recording();
    EXPECT_EQ(manager.synthesize("Hello", reference).error(), StyleTTS2Error::notInitialized());
    ASSERT_TRUE(manager.initialize()) << failure(manager.initialize());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(models / "styletts2" / ModelNames::StyleTTS2::decoderPreFile));
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro/G2PEncoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(models / "kokoro"));
    EXPECT_EQ(logs.matching("Loaded Misaki lexicon cache: 6 lower entries, 1 case-sensitive entries").size(), 1U);
    EXPECT_EQ(logs.matching("StyleTTS2 ready (compute units: cpuOnly)").size(), 1U);
    const auto lines = logs.lines().size();
    ASSERT_TRUE(manager.initialize());
    EXPECT_EQ(logs.lines().size(), lines);  // a second call loads and logs nothing

    // The reference's mel beside numpy's.
    const auto mel = manager.referenceMel(reference);
    ASSERT_TRUE(mel) << failure(mel);
    const AudioConverter converter(24000.0);
    const auto samples24k = converter.resampleAudioFile(reference);
    ASSERT_TRUE(samples24k);
    EXPECT_EQ(mel->frames, static_cast<std::int64_t>(samples24k->size() / 300 + 1));
    vbt::writeFloats(scratch / "samples.f32", *samples24k);
    const auto twin = vbt::runCommand({vbt::python3, std::string(VOCALBROOK_STYLETTS2_TEST_DIR) + "/reference_mel_twin.py",
                                       (scratch / "samples.f32").string(), (scratch / "mel.f32").string()});
    ASSERT_EQ(twin.exitCode, 0) << twin.output;
    const auto expected = vbt::readFloats(scratch / "mel.f32");
    ASSERT_EQ(expected.size(), mel->mel.size());
    float worst = 0.0F;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(expected[i] - mel->mel[i]));
    EXPECT_LE(worst, 1e-4F);

    // Text, its token ids, and the ids with the extracted mel give the same voice.
    const auto spoken = manager.synthesize("Hello, world.", reference, 0.3F, 0.7F, 11);
    ASSERT_TRUE(spoken) << failure(spoken);
    const auto ids = StyleTTS2TextCleaner::encode("həlˈoʊ , wˈɜɹld .", true);
    EXPECT_EQ(spoken->size(), static_cast<std::size_t>([&] {
                  std::int64_t frames = 0;
                  for (std::size_t i = 0; i < ids.size(); ++i) frames += scriptedDuration(static_cast<int>(i));
                  return frames * 300 - 50;
              }()));
    EXPECT_EQ(manager.synthesize(ids, reference, 0.3F, 0.7F, 11), spoken);
    EXPECT_EQ(manager.synthesize(ids, mel->mel, mel->frames, 0.3F, 0.7F, 11), spoken);
    EXPECT_EQ(manager.synthesizeIPA("həlˈoʊ , wˈɜɹld .", reference, 0.3F, 0.7F, 11), spoken);
    // Empty text: one call with the pad id alone (two scripted frames).
    const auto empty = manager.synthesize("", reference);
    ASSERT_TRUE(empty) << failure(empty);
    EXPECT_EQ(empty->size(), 550U);

    // IPA is never cut: 256 symbols and the pad exceed the largest bucket.
    const auto longIpa = manager.synthesizeIPA(std::string(256, 'a'), reference);
    ASSERT_FALSE(longIpa);
    EXPECT_EQ(longIpa.error(), StyleTTS2Error::noBucketAvailable(257));

    const auto unreadable = manager.synthesize("Hello", scratch / "missing.wav");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, StyleTTS2Error::Kind::unsupportedReferenceAudio);
    EXPECT_EQ(unreadable.error().userMessage().rfind("StyleTTS2 reference audio could not be loaded: ", 0), 0U);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    for (const auto& result : {manager.synthesize("Hello", reference), manager.synthesize(ids, reference),
                               manager.synthesize(ids, mel->mel, mel->frames)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), StyleTTS2Error::notInitialized());
    }
    EXPECT_EQ(manager.referenceMel(reference).error(), StyleTTS2Error::notInitialized());
    // Initialised again, from the cache alone.
    fs::remove_all(www / "BrookInference");
    fs::remove_all(www / "api");
    ASSERT_TRUE(manager.initialize());
    EXPECT_EQ(manager.synthesize("Hello, world.", reference, 0.3F, 0.7F, 11), spoken);
}

TEST_F(StyleTTS2HubTest, LongTextIsCutIntoPiecesEachSpokenWithTheSameSeedAndJoined)
{
    publishStyle();
    publishKokoro();
    G2PModel g2p(g2pSettings(xdg / "vocalbrook"));
    StyleTTS2Manager manager(std::nullopt, MLComputeUnits::all, &g2p);
    ASSERT_TRUE(manager.initialize());
    const fs::path reference = recording("Hello there.");
    std::string text;
    for (int i = 0; i < 40; ++i) text += i % 5 == 4 ? "fox. " : "hello world ";
    const auto samples = manager.synthesize(text, reference, 0.5F, 0.5F, 99);
    ASSERT_TRUE(samples) << failure(samples);

    // The same pieces by hand through the token entry.
    const StyleTTS2Phonemizer phonemizer({{"hello", {"h", "ə", "l", "ˈ", "O"}}, {"world", {"w", "ˈ", "ɜ", "ɹ", "l", "d"}},
                                          {"fox", {"f", "ˈ", "ɑ", "k", "s"}}},
                                         {}, &g2p);
    const auto phonemes = phonemizer.phonemize(text);
    ASSERT_TRUE(phonemes);
    const auto pieces = PhonemeChunker::chunk(*phonemes, 255);
    ASSERT_GE(pieces.size(), 2U);
    const auto mel = manager.referenceMel(reference);
    ASSERT_TRUE(mel);
    std::vector<float> joined;
    for (const auto& piece : pieces) {
        const auto ids = StyleTTS2TextCleaner::encode(piece, true);
        EXPECT_LE(ids.size(), 256U);
        const auto part = manager.synthesize(ids, mel->mel, mel->frames, 0.5F, 0.5F, 99);
        ASSERT_TRUE(part);
        joined.insert(joined.end(), part->begin(), part->end());
    }
    EXPECT_EQ(*samples, joined);
}

namespace {

// Runs `action` once, from the logging thread itself, when a message starting with `prefix` is
// written: a point inside a synthesis that needs no timing.
class HookSink final : public LogSink {
public:
    HookSink(std::string prefix, std::function<void()> action) : m_prefix(std::move(prefix)), m_action(std::move(action)) {}
    bool isEnabled(UnifiedLogType) const override { return true; }
    void write(std::string_view, std::string_view, UnifiedLogType, std::string_view message) override
    {
        if (m_action && message.starts_with(m_prefix)) std::exchange(m_action, nullptr)();
    }

private:
    std::string m_prefix;
    std::function<void()> m_action;
};

}  // namespace

TEST_F(StyleTTS2HubTest, ACleanupDuringAPieceFailsItsNextModelAndDropsThePiecesMadeSoFar)
{
    publishStyle();
    publishKokoro();
    G2PModel g2p(g2pSettings(xdg / "vocalbrook"));
    StyleTTS2Manager manager(models.path(), MLComputeUnits::cpuOnly, &g2p);
    ASSERT_TRUE(manager.initialize());
    const fs::path reference = recording("Hi.");
    std::string text;
    for (int i = 0; i < 30; ++i) text += "hello world ";
    // The first piece has its frames when the manager is cleaned up.
    const auto previous = AppLogger::replaceSink(std::make_shared<HookSink>("StyleTTS2 alignment:", [&] { manager.cleanup(); }));
    const auto result = manager.synthesize(text, reference);
    AppLogger::replaceSink(previous);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), StyleTTS2Error::notInitialized());
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(StyleTTS2HubTest, AnUnreadableLexiconLeavesTheModelForEveryWord)
{
    publishStyle();
    auto kokoro = kokoroFiles();
    kokoro["us_lexicon_cache.json"] = "{not json";
    publishKokoro(kokoro);
    G2PModel g2p(g2pSettings(xdg / "vocalbrook"));
    StyleTTS2Manager manager(models.path(), MLComputeUnits::cpuAndGPU, &g2p);
    ASSERT_TRUE(manager.initialize());
    EXPECT_EQ(logs.matching("Lexicon cache load failed (").size(), 1U);
    EXPECT_EQ(logs.matching("); falling back to G2P-only path").size(), 1U);
    EXPECT_EQ(logs.matching("StyleTTS2 ready (compute units: cpuAndGPU)").size(), 1U);
    // "hello" is no longer known: the model's answer, "həlO", expanded.
    const auto reference = recording("Hi.");
    const auto direct = manager.synthesizeIPA("həloʊ", reference);
    ASSERT_TRUE(direct);
    EXPECT_EQ(manager.synthesize("hello", reference), direct);
}

TEST_F(StyleTTS2HubTest, ModelsLoadWithTheComputeUnitsTheirRoleAllows)
{
    using Role = StyleTTS2ModelStore::Role;
    const struct {
        Role role;
        MLComputeUnits requested;
        MLComputeUnits expected;
    } cases[] = {
        {Role::fixedCpu, MLComputeUnits::all, MLComputeUnits::cpuOnly},
        {Role::bucketed, MLComputeUnits::cpuAndGPU, MLComputeUnits::all},
        {Role::bucketed, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
        {Role::refEncoder, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {Role::decoderPre, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine},
        {Role::decoderPre, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(StyleTTS2ModelStore::computeUnitsFor(entry.role, entry.requested), entry.expected);
    }
    // A model file missing from a complete-looking download is named bare; a broken one too.
    publishStyle();
    ASSERT_TRUE(downloads::ensureDefaultModels(models.path()));
    fs::remove_all(models / "styletts2" / ModelNames::StyleTTS2::decoderPreFile);
    fs::create_directories(models / "styletts2" / ModelNames::StyleTTS2::decoderPreFile);
    hubtest::writeFile(models / "styletts2" / ModelNames::StyleTTS2::decoderPreFile / "coremldata.bin", "{oops");
    StyleTTS2ModelStore store(models.path(), MLComputeUnits::all);
    const auto loaded = store.loadIfNeeded();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, StyleTTS2Error::Kind::corruptedModel);
    EXPECT_EQ(loaded.error().text, "decoder_pre_fp16.mlmodelc");
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(1), 64);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(57), 64);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(129), 256);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(257).error(), StyleTTS2Error::noBucketAvailable(257));
}
