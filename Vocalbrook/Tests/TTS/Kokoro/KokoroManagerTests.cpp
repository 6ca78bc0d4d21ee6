// The Kokoro store and manager on the tiny stage graphs, per language variant, with the landed
// front ends; the hub is Debian's nginx, holding only what each test publishes.

#include "KokoroHubFixture.h"
#include "NeuralG2PTestGraphs.h"
#include "OnnxTestModels.h"

#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedModelStore.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedOneGraphSet.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

using namespace vocalbrook;
using namespace kokorotest;
namespace fs = std::filesystem;
namespace g2pgraphs = vocalbrook::testing::g2pgraphs;

namespace {

const fs::path kGraphs = VOCALBROOK_KOKORO_GRAPHS;

// Letters, IPA, bopomofo, digits and a little punctuation; ids from 1.
std::string kokoroVocabulary()
{
    nlohmann::json map = nlohmann::json::object();
    int id = 1;
    const auto add = [&](char32_t scalar) {
        std::string text;
        if (scalar < 0x80) {
            text = std::string(1, static_cast<char>(scalar));
        } else if (scalar < 0x800) {
            text = {static_cast<char>(0xC0 | (scalar >> 6)), static_cast<char>(0x80 | (scalar & 0x3F))};
        } else {
            text = {static_cast<char>(0xE0 | (scalar >> 12)), static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (scalar & 0x3F))};
        }
        map[text] = id++;
    };
    for (char32_t c : std::u32string(U" !,.:;?'")) add(c);
    for (char32_t c = U'0'; c <= U'9'; ++c) add(c);
    for (char32_t c = U'A'; c <= U'Z'; ++c) add(c);
    for (char32_t c = U'a'; c <= U'z'; ++c) add(c);
    for (char32_t c = 0xE6; c <= 0x2FF; ++c) add(c);
    for (char32_t c = 0x3105; c <= 0x3129; ++c) add(c);
    return map.dump();
}

// The neural fallback's vocabulary: letters in, ids 4–39 out as one IPA letter each.
nlohmann::json g2pVocabulary()
{
    nlohmann::json graphemes = nlohmann::json::object();
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t i = 0; i < letters.size(); ++i) graphemes[std::string(1, letters[i])] = static_cast<int>(i) + 4;
    // Low ids of the Kokoro vocabulary, so the tiny stages' durations stay short.
    const std::vector<std::string> ipa = {" ", "!", ",", ".", ":", ";", "?", "'", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                          "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
    nlohmann::json phonemes = nlohmann::json::object();
    for (int id = 4; id < 40; ++id) phonemes[std::to_string(id)] = ipa[static_cast<std::size_t>(id - 4)];
    return {{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}};
}

class KokoroManagerTest : public hubtest::NginxHubTest {
protected:
    void SetUp() override
    {
        NginxHubTest::SetUp();
        environment.set("XDG_CACHE_HOME", (models / "xdg").string());
        environment.unset("CI");
    }

    fs::path cache() const { return models / "xdg/vocalbrook"; }
    fs::path modelsFolder() const { return cache() / "Models"; }
    fs::path shared() const { return modelsFolder() / "kokoro"; }
    fs::path repo(const std::string& sub) const { return modelsFolder() / ("kokoro-82m-coreml/" + sub); }

    // The seven tiny stages, the vocabulary and the variant's default voice.
    void installStages(const std::string& sub)
    {
        for (const std::string& stage : ModelNames::DozuraZed::requiredCoreMLModels()) {
            fs::create_directories(repo(sub) / stage);
            fs::copy(kGraphs / stage, repo(sub) / stage, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        hubtest::writeFile(repo(sub) / "vocab.json", kokoroVocabulary());
        if (sub == "ANE") hubtest::writeFile(repo(sub) / "af_heart.bin", voicePack(0.01F));
        if (sub == "ANE-zh") {
            hubtest::writeFile(repo(sub) / "voices/zf_001.bin", voicePack(0.02F));
            hubtest::writeFile(repo(sub) / "g2pw/g2pw.mlmodelc/coremldata.bin", stageDescription(true));
        }
        if (sub == "ANE-ja") hubtest::writeFile(repo(sub) / "voices/jf_alpha.bin", voicePack(0.03F));
    }

    void installEnglishFallback()
    {
        fs::create_directories(shared());
        hubtest::writeFile(shared() / "g2p_vocab.json", g2pVocabulary().dump());
        vocalbrook::testing::writeCompiledModel(shared(), "G2PEncoder.mlmodelc", g2pgraphs::kG2PEncoderGraph,
                                                g2pgraphs::kG2PEncoderDescription);
        vocalbrook::testing::writeCompiledModel(shared(), "G2PDecoder.mlmodelc", g2pgraphs::kG2PMixingDecoderGraph,
                                                g2pgraphs::kG2PDecoderDescription);
    }

    NeuralG2PSettings fallbackSettings() const
    {
        return {[root = cache()]() -> std::expected<fs::path, std::error_code> { return root; },
                [](std::string_view) -> std::optional<std::string> { return std::nullopt; }};
    }

    DozuraZedManager manager(DozuraZedVariant variant, G2PModel* fallback = nullptr)
    {
        DozuraZedManager::Options options;
        options.englishFallback = fallback;
        return DozuraZedManager(variant, std::move(options));
    }
};

template <class T>
std::string failure(const T& result)
{
    return result ? std::string("success") : describe(result.error());
}

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

}  // namespace

TEST_F(KokoroManagerTest, EnglishUsesItsLexiconCustomEntriesFirstAndWritesA24kHzMonoWav)
{
    installStages("ANE");
    installEnglishFallback();
    hubtest::writeFile(shared() / "us_lexicon_cache.json",
                       R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "o", "ʊ"], "world": ["w", "ˈ", "ɜ", "ɹ", "l", "d"]},
                           "caseSensitive": {}})");
    G2PModel fallback(fallbackSettings());
    auto engine = manager(DozuraZedVariant::english, &fallback);
    ASSERT_TRUE(engine.initialize()) ;
    EXPECT_TRUE(engine.isAvailable());

    auto result = engine.synthesizeDetailed("Hello world.");
    ASSERT_TRUE(result) << failure(result);
    EXPECT_EQ(result->phonemes, "həlˈoʊ wˈɜɹld.");
    EXPECT_EQ(result->normalizedText, "Hello world.");
    EXPECT_EQ(result->sampleRate, 24000);
    ASSERT_FALSE(result->samples.empty());

    engine.setEnglishCustomLexicon({{"hello", "hˈɛloʊ"}});
    EXPECT_EQ(engine.phonemes("Hello world."), "hˈɛloʊ wˈɜɹld.");

    auto wav = engine.synthesize("Hello world.");
    ASSERT_TRUE(wav) << failure(wav);
    ASSERT_GE(wav->size(), 44u);
    EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(*wav, 20), 1);  // PCM
    EXPECT_EQ(le16(*wav, 22), 1);  // one channel
    EXPECT_EQ(le32(*wav, 24), 24000u);
    EXPECT_EQ(le16(*wav, 34), 16);
    auto same = engine.synthesizeFromPhonemesDetailed("hˈɛloʊ wˈɜɹld.");
    ASSERT_TRUE(same) << failure(same);
    EXPECT_EQ(le32(*wav, 40), same->samples.size() * 2);
    EXPECT_FALSE(same->normalizedText);
}

TEST_F(KokoroManagerTest, WithoutAReadableEnglishLexiconTheNeuralFallbackAnswersAndEachRequestWarns)
{
    installStages("ANE");
    installEnglishFallback();
    hubtest::writeFile(shared() / "us_lexicon_cache.json", "{ not JSON");
    G2PModel fallback(fallbackSettings());
    auto engine = manager(DozuraZedVariant::english, &fallback);
    const auto expected = G2PModel(fallbackSettings()).phonemize("zebra");
    ASSERT_TRUE(expected && *expected);
    std::string joined;
    for (const auto& piece : **expected) joined += piece;
    ASSERT_FALSE(joined.empty());
    for (int request = 1; request <= 2; ++request) {
        auto result = engine.synthesizeDetailed("zebra");
        ASSERT_TRUE(result) << failure(result);
        EXPECT_EQ(result->phonemes, joined);
        EXPECT_EQ(logs.matching("English lexicon unavailable (").size(), static_cast<std::size_t>(request));
    }
    EXPECT_TRUE(logs.contains("); using BART G2P only"));
}

// An English manager loads its neural fallback when it initialises, so a broken model is
// reported there and not on the first word no lexicon knows.
TEST_F(KokoroManagerTest, EnglishInitializeLoadsTheNeuralFallbackOrRefusesWithItsError)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& shared)> damage;
        std::optional<G2PModelError::Kind> expected;  // none: initialize succeeds
    };
    const std::vector<Case> cases = {
        {"intact", [](const fs::path&) {}, std::nullopt},
        {"vocabulary not JSON", [](const fs::path& folder) { hubtest::writeFile(folder / "g2p_vocab.json", "{ not JSON"); },
         G2PModelError::Kind::vocabularyUnreadable},
        {"encoder graph unreadable",
         [](const fs::path& folder) { hubtest::writeFile(folder / "G2PEncoder.mlmodelc/model.onnx", "not a graph"); },
         G2PModelError::Kind::modelLayerFailed},
    };
    installStages("ANE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installEnglishFallback();
        ASSERT_TRUE(fs::exists(shared() / "G2PEncoder.mlmodelc/model.onnx"));
        c.damage(shared());
        G2PModel fallback(fallbackSettings());
        auto engine = manager(DozuraZedVariant::english, &fallback);
        const std::size_t loadsBefore = logs.matching("Loaded G2P CoreML models").size();
        const auto initialized = engine.initialize();
        if (!c.expected) {
            ASSERT_TRUE(initialized) << failure(initialized);
            EXPECT_EQ(logs.matching("Loaded G2P CoreML models").size(), loadsBefore + 1);
            continue;
        }
        ASSERT_FALSE(initialized);
        const auto* error = std::get_if<G2PModelError>(&initialized.error());
        ASSERT_NE(error, nullptr) << describe(initialized.error());
        EXPECT_EQ(error->kind, *c.expected) << describe(initialized.error());
    }
}

TEST_F(KokoroManagerTest, JapaneseAndMandarinPassReadyPhonemeStringsThrough)
{
    installStages("ANE-ja");
    installStages("ANE-zh");
    const struct {
        DozuraZedVariant variant;
        const char* text;
    } cases[] = {{DozuraZedVariant::japanese, "koɲɲiʨiha, sekai!"},
                 {DozuraZedVariant::japanese, "ʔa ˈte «ɕi»"},
                 {DozuraZedVariant::mandarin, "ㄋㄧ ㄏㄠ"},
                 {DozuraZedVariant::mandarin, "ni hao"}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.text);
        auto engine = manager(entry.variant);
        auto result = engine.synthesizeDetailed(entry.text);
        ASSERT_TRUE(result) << failure(result);
        EXPECT_EQ(result->phonemes, entry.text);
        EXPECT_FALSE(result->normalizedText);
    }
    // Not ready phonemes: digits, Japanese script, an empty text, Han numerals from digits. Each
    // goes to its front end, whose assets this hub does not have.
    const struct {
        DozuraZedVariant variant;
        const char* text;
        const char* fetched;
    } frontEnds[] = {{DozuraZedVariant::japanese, "", "Japanese G2P asset sys.dic"},
                     {DozuraZedVariant::japanese, "koɲɲiʨiha 2", "Japanese G2P asset sys.dic"},
                     {DozuraZedVariant::japanese, "こんにちは", "Japanese G2P asset sys.dic"},
                     {DozuraZedVariant::mandarin, "42", "Mandarin G2P asset pinyin_phrases.bin"},
                     {DozuraZedVariant::mandarin, "你好", "Mandarin G2P asset pinyin_phrases.bin"}};
    for (const auto& entry : frontEnds) {
        SCOPED_TRACE(entry.text);
        auto engine = manager(entry.variant);
        auto phonemes = engine.phonemes(entry.text);
        ASSERT_FALSE(phonemes);
        EXPECT_NE(failure(phonemes).find(entry.fetched), std::string::npos) << failure(phonemes);
    }
    EXPECT_TRUE(DozuraZedManager::looksLikePrecomputedJapaneseIPA("ɕi ʨa—«ʔ»"));
    for (const char* text : {"a\tb", "a\nb", "ka2", "かな", "ｶ"}) {
        EXPECT_FALSE(DozuraZedManager::looksLikePrecomputedJapaneseIPA(text)) << text;
    }
}

TEST_F(KokoroManagerTest, SpanishAndFrenchRefuseTextThatLeavesOnlyPunctuation)
{
    installStages("ANE");
    hubtest::writeFile(shared() / "fr_lexicon_cache.json", R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"]}})");
    for (const auto variant : {DozuraZedVariant::spanish, DozuraZedVariant::french}) {
        SCOPED_TRACE(rawValue(variant));
        auto engine = manager(variant);
        auto result = engine.synthesize("¡¿...?!");
        ASSERT_FALSE(result);
        EXPECT_EQ(failure(result), "DozuraZed input processing failed: G2P produced no phonemes for '¡¿...?!'.");
    }
}

TEST_F(KokoroManagerTest, AFrenchManagerSpeaksWithItsOwnDefaultVoice)
{
    installStages("ANE");
    hubtest::writeFile(repo("ANE") / "ff_siwis.bin", voicePack(0.4F));
    hubtest::writeFile(shared() / "fr_lexicon_cache.json", R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"]}})");
    auto engine = manager(DozuraZedVariant::french);
    auto result = engine.synthesizeDetailed("Bonjour");
    ASSERT_TRUE(result) << failure(result);
    auto siwis = engine.synthesizeFromPhonemesDetailed(result->phonemes, "ff_siwis");
    auto heart = engine.synthesizeFromPhonemesDetailed(result->phonemes, "af_heart");
    ASSERT_TRUE(siwis && heart);
    EXPECT_EQ(result->samples, siwis->samples);
    EXPECT_NE(result->samples, heart->samples);
    EXPECT_EQ(result->normalizedText, "Bonjour");
}

TEST_F(KokoroManagerTest, PhonemeStringsOfUpTo510ScalarsAreSynthesized)
{
    installStages("ANE");
    auto engine = manager(DozuraZedVariant::english);
    std::string longest;
    for (int i = 0; i < 510; ++i) longest += (i % 7 == 6) ? " " : "ə";
    // Past the encoding: the tiny stages' durations then hit the frame cap, which is checked after.
    auto accepted = engine.synthesizeFromPhonemesDetailed(longest);
    if (!accepted) {
        ASSERT_TRUE(std::holds_alternative<DozuraZedError>(accepted.error())) << failure(accepted);
        EXPECT_EQ(std::get<DozuraZedError>(accepted.error()).kind, DozuraZedError::Kind::acousticFramesExceedCap);
    } else {
        EXPECT_EQ(accepted->inputIds.size(), 512u);
    }
    auto refused = engine.synthesizeFromPhonemes(longest + "ə");
    ASSERT_FALSE(refused);
    EXPECT_EQ(failure(refused), DozuraZedError::phonemeSequenceTooLong(511).userMessage());
}

TEST_F(KokoroManagerTest, TheStoreLoadsOnceAndKeepsWhatItLoaded)
{
    installStages("ANE");
    DozuraZedModelStore store(std::nullopt, DozuraZedComputeUnits::defaultUnits(), DozuraZedVariant::english);
    EXPECT_EQ(failure(store.model(DozuraZedStage::tail)),
              "DozuraZed model 'KokoroTail_v2.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_EQ(failure(store.voicePack("af_heart")),
              "DozuraZed model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
    ASSERT_TRUE(store.loadIfNeeded());
    std::vector<std::string> loaded;
    for (const auto& line : logs.matching("  loaded ")) loaded.push_back(line.substr(9, line.find(" in ") - 9));
    EXPECT_EQ(loaded, (std::vector<std::string>{"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc",
                                                "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc",
                                                "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
                                                "KokoroTail_v2.mlmodelc"}));
    EXPECT_TRUE(logs.contains("Loaded vocab ("));
    const auto lines = logs.lines().size();
    ASSERT_TRUE(store.loadIfNeeded());
    EXPECT_EQ(logs.lines().size(), lines);

    // The pack is read once: gone from disk, still served.
    fs::remove(repo("ANE") / "af_heart.bin");
    EXPECT_TRUE(store.voicePack("af_heart"));
    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_FALSE(store.model(DozuraZedStage::albert));
}

TEST_F(KokoroManagerTest, AStoreMissingAStageOrItsDefaultVoiceSaysWhich)
{
    // The hub cannot supply the noise stage either: nothing is kept.
    installStages("ANE");
    fs::remove_all(repo("ANE") / "KokoroNoise_v2.mlmodelc");
    DozuraZedModelStore store(std::nullopt, DozuraZedComputeUnits::defaultUnits(), DozuraZedVariant::english);
    const auto failed = store.loadIfNeeded();
    ASSERT_FALSE(failed);
    EXPECT_FALSE(store.isLoaded());
    EXPECT_FALSE(store.model(DozuraZedStage::albert));

    // Every stage, but a French default voice the hub lacks: the error once, the models kept.
    DozuraZedModelStore french(std::nullopt, DozuraZedComputeUnits::cpuOnly(), DozuraZedVariant::french);
    installStages("ANE");
    const auto noVoice = french.loadIfNeeded();
    ASSERT_FALSE(noVoice);
    EXPECT_EQ(failure(noVoice).rfind("DozuraZed voice 'ff_siwis' is not available for the french variant.", 0), 0u)
        << failure(noVoice);
    EXPECT_TRUE(french.isLoaded());
    EXPECT_TRUE(french.model(DozuraZedStage::tail));
    EXPECT_TRUE(french.loadIfNeeded());
    EXPECT_EQ(DozuraZedComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), DozuraZedComputeUnits::aneTailGpu());
    EXPECT_EQ(DozuraZedComputeUnits::defaultUnits().noise, MLComputeUnits::cpuOnly);
    EXPECT_EQ(DozuraZedComputeUnits::defaultUnits().tail, MLComputeUnits::cpuOnly);
    EXPECT_EQ(DozuraZedComputeUnits::defaultUnits().vocoder, MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(KokoroManagerTest, TheSpanishLexiconPausesFiveMinutesAfterAFailure)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    DozuraZedModelStore store(std::nullopt, DozuraZedComputeUnits::defaultUnits(), DozuraZedVariant::spanish,
                              [&now] { return now; });
    EXPECT_TRUE(store.spanishLexicon().lower.empty());
    EXPECT_EQ(logs.matching("Spanish lexicon unavailable (").size(), 1u);
    ASSERT_EQ(fileRequestsOnceLogged("es_lexicon_cache.json", 1).size(), 1u);

    now += std::chrono::seconds(10);
    logs.clear();
    EXPECT_TRUE(store.spanishLexicon().lower.empty());
    EXPECT_TRUE(logs.lines().empty());

    now += std::chrono::seconds(291);  // 301 s after the first attempt
    hubtest::publishRepository(www.path(), kRepo, "main", {{"es_lexicon_cache.json", R"({"lower": {"taxi": ["t", "a", "k", "s", "i"]}})"}});
    EXPECT_EQ(store.spanishLexicon().lower.size(), 1u);
    EXPECT_TRUE(logs.contains("Loaded Spanish lexicon (1 exceptions)"));
    EXPECT_EQ(fileRequestsOnceLogged("es_lexicon_cache.json", 2).size(), 2u);
}

TEST_F(KokoroManagerTest, WithoutTheStageRepositoryTheOneGraphExportIsInstalledFromTheHub)
{
    const auto set = DozuraZedOneGraph::publicSet(DozuraZedVariant::english);
    std::map<std::string, std::string> files;
    files[std::string(DozuraZedOneGraph::graphFile)] = hubtest::readFile(kGraphs / "single/Kokoro.mlmodelc/model.onnx");
    nlohmann::json tokenizer{{"model", {{"vocab", nlohmann::json::parse(kokoroVocabulary())}}}};
    files[std::string(DozuraZedOneGraph::tokenizerFile)] = tokenizer.dump();
    float seed = 0.1F;
    for (std::size_t i = 2; i < set.sources[0].files.size(); ++i) files[set.sources[0].files[i]] = voicePack(seed += 0.01F);
    hubtest::publishRepository(www.path(), std::string(DozuraZedOneGraph::publicRepository), "main", files);

    auto engine = manager(DozuraZedVariant::english);
    auto result = engine.synthesizeFromPhonemesDetailed("ab", std::nullopt, 1.0F);
    ASSERT_TRUE(result) << failure(result) << "\n" << [&] { std::string all; for (auto& m : logs.messages()) all += m + "\n"; return all; }();
    EXPECT_TRUE(result->predictedDurations.empty());
    EXPECT_EQ(result->inputIds, (std::vector<std::int32_t>{0, 45, 46, 0}));
    EXPECT_TRUE(fs::exists(repo("ANE") / "Kokoro.mlmodelc/model.onnx"));
    EXPECT_TRUE(fs::exists(repo("ANE") / "af_bella.bin"));
    EXPECT_EQ(nlohmann::json::parse(hubtest::readFile(repo("ANE") / "vocab.json")), nlohmann::json::parse(kokoroVocabulary()));
    EXPECT_TRUE(engine.isAvailable());

    // Japanese keeps its voices in a "voices" folder of its own repository folder.
    auto japanese = manager(DozuraZedVariant::japanese);
    auto spokenJapanese = japanese.synthesizeFromPhonemesDetailed("ab");
    ASSERT_TRUE(spokenJapanese) << failure(spokenJapanese);
    EXPECT_TRUE(fs::exists(repo("ANE-ja") / "voices/jf_alpha.bin"));
    EXPECT_TRUE(fs::exists(repo("ANE-ja") / "voices/jm_kumo.bin"));
    EXPECT_FALSE(fs::exists(repo("ANE-ja") / "af_heart.bin"));
    EXPECT_NE(spokenJapanese->samples, result->samples);  // another voice's style row

    // Present now: a fresh manager asks the hub for nothing, Spanish included.
    fs::remove_all(www / "onnx-community");
    fs::remove_all(www / "api");
    auto spanish = manager(DozuraZedVariant::spanish);
    EXPECT_TRUE(spanish.synthesizeFromPhonemes("ab", "ef_dora")) ;
    // Mandarin has no public export.
    auto mandarin = manager(DozuraZedVariant::mandarin);
    EXPECT_FALSE(mandarin.synthesizeFromPhonemes("ab"));
}

namespace {

std::string u32le(std::uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

std::string single(std::uint32_t codePoint, std::string_view reading)
{
    return u32le(codePoint) + std::string(1, '\1') + std::string(1, static_cast<char>(reading.size())) + std::string(reading);
}

}  // namespace

TEST_F(KokoroManagerTest, MandarinReadsDigitsAsHanNumeralsAndTakesACustomLexiconWithoutARebuild)
{
    installStages("ANE-zh");
    const std::string singles = single(0x56DB, "sì") + single(0x5341, "shí") + single(0x4E8C, "èr") + single(0x4F60, "nǐ")
        + single(0x597D, "hǎo");
    hubtest::publishRepository(www.path(), kRepo, "main",
                               {{"ANE-zh/assets/pinyin_single.bin", singles}, {"ANE-zh/assets/pinyin_phrases.bin", ""}});
    auto engine = manager(DozuraZedVariant::mandarin);
    auto result = engine.synthesizeDetailed("42");
    ASSERT_TRUE(result) << failure(result);
    EXPECT_EQ(result->normalizedText, "四十二");
    const MandarinG2P direct(*MandarinPinyinDict::load(repo("ANE-zh") / "g2p/pinyin_single.bin",
                                                       repo("ANE-zh") / "g2p/pinyin_phrases.bin"),
                             std::nullopt, nullptr);
    EXPECT_EQ(result->phonemes, direct.phonemize("四十二"));
    // The optional parts were missing: no segmentation tables, no polyphone model.
    EXPECT_TRUE(logs.contains("Loaded Mandarin G2P (phrases=0, singles=5, jieba=false, g2pw=off)"));

    const auto before = engine.phonemes("你好");
    ASSERT_TRUE(before) << failure(before);
    engine.setMandarinCustomLexicon(*MandarinCustomLexicon::parse("你好 ni2 hao1\n"));
    auto withLexicon = MandarinG2P(direct);
    withLexicon.setCustomLexicon(*MandarinCustomLexicon::parse("你好 ni2 hao1\n"));
    const auto after = engine.phonemes("你好");
    ASSERT_TRUE(after) << failure(after);
    EXPECT_NE(*after, *before);
    EXPECT_EQ(*after, withLexicon.phonemize("你好"));
    EXPECT_EQ(logs.matching("Loaded Mandarin G2P (").size(), 1u);

    // A lexicon set before the front end exists is there when it is built, after cleanup too.
    engine.cleanup();
    EXPECT_EQ(engine.phonemes("你好"), *after);
}

TEST_F(KokoroManagerTest, JapaneseRunsTheDictionaryFrontEndOnFoldedText)
{
    const fs::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";
    ASSERT_TRUE(fs::exists(ipadic / "sys.dic")) << "install Debian's mecab-ipadic-utf8";
    installStages("ANE-ja");
    fs::create_directories(repo("ANE-ja") / "g2p");
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
        fs::create_symlink(ipadic / name, repo("ANE-ja") / "g2p" / name);
    }
    hubtest::writeFile(repo("ANE-ja") / "g2p/ja_words.txt", "こんにちは\n");
    // A store never loaded still finds the Japanese assets in its default folder.
    auto store = std::make_shared<DozuraZedModelStore>(std::nullopt, DozuraZedComputeUnits::defaultUnits(),
                                                       DozuraZedVariant::japanese);
    ASSERT_TRUE(store->japaneseG2PPipeline());
    DozuraZedManager::Options options;
    options.modelStore = store;
    DozuraZedManager engine(DozuraZedVariant::japanese, options);
    auto result = engine.synthesizeDetailed("こんにちは");
    ASSERT_TRUE(result) << failure(result);
    EXPECT_EQ(result->phonemes, "koɲɲiʨiha");
    EXPECT_EQ(result->normalizedText, "こんにちは");
    auto folded = engine.synthesizeDetailed("ｺﾝﾆﾁﾊ");
    ASSERT_TRUE(folded) << failure(folded);
    EXPECT_EQ(folded->normalizedText, "コンニチハ");
    EXPECT_TRUE(nginx.accessLog().empty());
}

TEST_F(KokoroManagerTest, ConcurrentFirstCallsLoadOnceAndAStopEndsACallAsCancelled)
{
    installStages("ANE");
    DozuraZedModelStore store(std::nullopt, DozuraZedComputeUnits::defaultUnits(), DozuraZedVariant::english);
    std::stop_source stopped;
    stopped.request_stop();
    const auto cancelled = store.loadIfNeeded(stopped.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(failure(cancelled), DozuraZedError::cancelled().userMessage());
    EXPECT_FALSE(store.isLoaded());

    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_TRUE(store.loadIfNeeded()); });
    }
    EXPECT_EQ(logs.matching("Loading 7 DozuraZed CoreML models from ").size(), 1u);
    EXPECT_TRUE(store.isLoaded());

    // A voice-pack download asked to stop writes nothing and tries no other form.
    hubtest::publishRepository(www.path(), kRepo, "main", {{"ANE/af_bella.bin", voicePack(0.9F)}});
    const auto stoppedPack = store.voicePack("af_bella", stopped.get_token());
    ASSERT_FALSE(stoppedPack);
    EXPECT_EQ(failure(stoppedPack), DozuraZedError::cancelled().userMessage());
    EXPECT_FALSE(fs::exists(repo("ANE") / "af_bella.bin"));
    EXPECT_TRUE(fileRequests("af_bella.json").empty());
    EXPECT_TRUE(store.voicePack("af_bella"));
}
