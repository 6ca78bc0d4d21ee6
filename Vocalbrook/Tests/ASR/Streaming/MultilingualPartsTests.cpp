// The multilingual recogniser's configuration, tokenizer, vocabulary bias, settings, buffers and
// model loading.

#include "MultilingualTestSupport.h"

#include <ScopedVariable.h>
#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vocalbrook::multilingualtest {

using Manager = StreamingNemotronMultilingualAsrManager;
using Config = NemotronMultilingualStreamingConfig;

void write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(MultilingualConfig, KeysDefaultsAndKinds)
{
    EXPECT_EQ(Config::parse("{}").value(), Config{});
    const auto short56 = Config::parse(R"({"chunk_mel_frames": 56})").value();
    EXPECT_EQ(short56.chunkMs, 560);
    EXPECT_EQ(short56.totalMelFrames, 65);
    EXPECT_EQ(short56.chunkSamples(), 8960);
    EXPECT_EQ(Config::parse(R"({"vocab_size": 4000})")->blankIdx, 4000);
    EXPECT_EQ(Config::parse(R"({"vocab_size": 4000, "blank_idx": 0})")->blankIdx, 0);
    EXPECT_EQ(Config::parse(R"({"sample_rate": "16000"})")->sampleRate, 16000);
    EXPECT_EQ(Config::parse(R"({"chunk_ms": 1120.5})")->chunkMs, 1120);
    EXPECT_EQ(Config::parse(R"({"chunk_mel_frames": 56, "chunk_ms": 1120.0})")->chunkMs, 1120);
    EXPECT_EQ(Config::parse(R"({"cache_time_shape": [1, 2.5, 3]})")->cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(Config::parse(R"({"lang_tag_token_ids": [5, 5, 7]})")->langTagTokenIds, (std::set<std::int64_t>{5, 7}));
    EXPECT_EQ(Config::parse("[1]").error().userMessage(), "ASR processing failed: Invalid multilingual metadata.json format");
    EXPECT_FALSE(Config::parse("{"));
    EXPECT_FALSE(Config::parse(R"({"chunk_mel_frames": 0})"));
}

TEST(MultilingualConfig, PromptIdForALanguage)
{
    const auto config = Config::parse(R"({"prompt_dictionary": {"auto": 101, "en": 1, "pt-BR": 9, "de-AT": 12}})").value();
    const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
        {std::nullopt, 101}, {"", 101}, {"en", 1}, {"pt_br", 9}, {"EN-us", 1}, {"de", 101}, {"-", 101}, {"de_AT", 12}};
    for (const auto& [code, id] : cases) {
        EXPECT_EQ(config.promptId(code ? std::optional<std::string_view>(*code) : std::nullopt), id) << code.value_or("none");
    }
}

NemotronMultilingualTokenizer tokenizer(const std::string& json, std::set<std::int64_t> tags)
{
    return NemotronMultilingualTokenizer(Tokenizer::parse(json).value(), std::move(tags));
}

TEST(MultilingualTokenizer, DecodesTextAndTheFirstLanguage)
{
    const auto t = tokenizer(R"({"1": "▁Hello", "2": ",", "3": "▁world", "4": "<de>", "5": "<fr>", "7": "<>",
                                "8": "nobrackets", "10": "▁▁a▁▁▁b▁", "11": "<en>"})",
                             {4, 5, 6, 7, 8, 11});
    using D = NemotronMultilingualDecoded;
    EXPECT_EQ(t.decode(std::vector<std::int64_t>{1, 2, 3}), (D{"Hello, world", std::nullopt}));
    EXPECT_EQ(t.decode(std::vector<std::int64_t>{4, 1}), (D{"Hello", "de"}));
    EXPECT_EQ(t.decode(std::vector<std::int64_t>{5, 4, 3}), (D{"world", "fr"}));
    EXPECT_EQ(t.decode(std::vector<std::int64_t>{6, 4}), (D{"", "de"}));
    EXPECT_EQ(t.decode(std::vector<std::int64_t>{7}), (D{"", ""}));
    EXPECT_EQ(t.decode(std::vector<std::int64_t>{8}), (D{"", "nobrackets"}));
    EXPECT_EQ(t.decode(std::vector<std::int64_t>{10}), (D{"a b", std::nullopt}));
    EXPECT_EQ(t.decode(std::vector<std::int64_t>{}), (D{"", std::nullopt}));
    for (const auto& [piece, stripped] : std::vector<std::pair<std::string, std::string>>{
             {"<", "<"}, {">", ">"}, {"<ab", "<ab"}, {"<>", ""}, {"<ja>", "ja"}}) {
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(piece), stripped);
    }
    EXPECT_EQ(t.langTagTokenId("en"), 11);
    EXPECT_EQ(t.langTagTokenId("EN"), std::nullopt);
}

std::map<std::int64_t, std::string> biasPieces()
{
    return {{1, "▁a"}, {2, "▁ac"}, {3, "m"}, {4, "me"}, {5, "me▁"}, {6, "me▁c"}, {7, "<blank>"}, {8, "▁acme"}, {9, "x"}};
}

TEST(MultilingualVocabularyBias, TermsSurfacesAndCandidates)
{
    const auto boostOf = [](std::optional<float> weight) -> std::optional<float> {
        auto bias = NemotronVocabularyBias::make({{"acme", weight, std::nullopt}}, biasPieces(), 4.5f);
        if (!bias) return std::nullopt;
        for (const auto& c : bias->candidates()) {
            if (c.tokenId == 8) return c.boost;
        }
        return std::nullopt;
    };
    EXPECT_EQ(boostOf(10.0f), 4.5f);
    EXPECT_EQ(boostOf(2.0f), 2.0f);
    EXPECT_EQ(boostOf(0.0f), std::nullopt);
    EXPECT_EQ(boostOf(-1.0f), std::nullopt);
    EXPECT_FALSE(NemotronVocabularyBias::usableSurface("ab"));
    EXPECT_TRUE(NemotronVocabularyBias::usableSurface("a b c"));
    EXPECT_TRUE(NemotronVocabularyBias::usableSurface("東京"));
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("Acme  Cloud"), U"▁acme▁cloud");
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("すし 店"), U"すし店");

    auto bias = NemotronVocabularyBias::make({{"Acme", std::nullopt, std::vector<std::string>{"ACME Cloud"}}}, biasPieces(), 4.5f);
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->tailCap(), 11u);
    const auto ids = [&] {
        std::set<std::int64_t> out;
        for (const auto& c : bias->candidates()) out.insert(c.tokenId);
        return out;
    };
    // At a fresh start a word mark with one letter is never boosted; "▁ac" is.
    EXPECT_EQ(ids(), (std::set<std::int64_t>{2, 8}));
    bias->observe(2);
    EXPECT_EQ(ids(), (std::set<std::int64_t>{2, 3, 4, 5, 6, 8}));
    const auto before = bias->candidates();
    bias->observe(7);  // the blank and tags have no piece here: nothing changes
    bias->observe(99);
    EXPECT_EQ(bias->candidates(), before);
    bias->resetMatchState();
    EXPECT_EQ(ids(), (std::set<std::int64_t>{2, 8}));
}

TEST(MultilingualSettings, ParsersAcceptOnlyTheirValues)
{
    namespace S = NemotronMultilingualSettings;
    const std::pair<const char*, float> thresholds[] = {{nullptr, 0.0f}, {"1", 0.0f}, {"0", 0.0f}, {"-0.1", 0.0f},
                                                        {" 0.01", 0.0f}, {"abc", 0.0f}, {"0.01", 0.01f}, {"0.01x", 0.0f},
                                                        {"0x1p-7", 0.0078125f}};
    for (const auto& [value, expected] : thresholds) EXPECT_EQ(S::parseVadRmsThreshold(value), expected) << (value ? value : "unset");
    const std::pair<const char*, std::int64_t> hangovers[] = {{nullptr, 2}, {"0", 2}, {"-3", 2}, {"2.5", 2}, {"a", 2}, {"+4", 4},
                                                              {"99999999999999999999", 2}};
    for (const auto& [value, expected] : hangovers) EXPECT_EQ(S::parseVadHangoverChunks(value), expected) << (value ? value : "unset");
    const std::pair<const char*, bool> rescue[] = {{nullptr, true}, {"1", false}, {"yes", false}, {"true", false}, {"", false},
                                                   {"0", true}, {"False", true}, {"NO", true}};
    for (const auto& [value, expected] : rescue) EXPECT_EQ(S::parseBlankRescueEnabled(value), expected) << (value ? value : "unset");
    EXPECT_EQ(S::parseRescueRmsThreshold(" 0.1"), 0.0025f);
    EXPECT_EQ(S::parseRescueRmsThreshold("abc"), 0.0025f);
    EXPECT_EQ(S::parseRescueRmsThreshold("-1"), -1.0f);
    const std::pair<const char*, bool> biasLog[] = {{nullptr, false}, {"", false}, {"0", false}, {"FALSE", false}, {"1", true}};
    for (const auto& [value, expected] : biasLog) EXPECT_EQ(S::parseBiasLogEnabled(value), expected);
    const std::pair<const char*, bool> speculation[] = {{nullptr, true}, {"1", true}, {"off", true}, {"", true},
                                                        {"0", false}, {"FALSE", false}, {"No", false}};
    for (const auto& [value, expected] : speculation) EXPECT_EQ(S::parseSpeculationEnabled(value), expected);
}

// Process-wide settings are read once, so the gate runs in a child process of this test binary.
TEST(MultilingualSettings, GateSkipsQuietChunksInAChildProcess)
{
    if (std::getenv("MULTILINGUAL_GATE_CHILD")) {
        auto manager = loaded("b3");
        const auto audio = tones({{43, 2.24}, {-1, 2.24}, {-1, 2.24}, {-1, 2.24}, {65, 2.24}});
        StreamRun run = feed(*manager, audio, 4096, 1 << 30);
        EXPECT_EQ(manager->vadSkipCount(), 2);
        EXPECT_EQ(manager->chunkCount(), 5);
        const auto expected = reference("b3", audio, run, {"vad=0.01"});
        expectSameAsReference(run, expected);
        expectStateAsReference(run.state, expected);
        EXPECT_EQ(expected.at("vadSkips").get<int>(), 2);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("MULTILINGUAL_GATE_CHILD", "1", 1);
        ::setenv("VOCALBROOK_VAD_RMS_THRESHOLD", "0.01", 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=MultilingualSettings.GateSkipsQuietChunksInAChildProcess", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The bias log is read once per process: a child with it on writes its flips to standard error.
TEST(MultilingualVocabularyBias, FlipLineNamesTheBlankInAChildProcess)
{
    if (std::getenv("MULTILINGUAL_BIAS_CHILD")) {
        auto manager = loaded("spec8");
        std::vector<CustomVocabularyTerm> terms;
        for (int id = 12; id < 60; id += 3) terms.push_back({"w" + std::to_string(id), std::nullopt, std::nullopt});
        manager->setCustomVocabulary(terms);
        EXPECT_TRUE(manager->process(tones({{0, 2.24}, {43, 2.24}, {0, 4.48}})));
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    testing::TemporaryFolder folder;
    const fs::path errors = folder / "stderr.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("MULTILINGUAL_BIAS_CHILD", "1", 1);
        ::setenv("VOCALBROOK_BIAS_LOG", "1", 1);
        if (FILE* out = std::fopen(errors.c_str(), "w")) ::dup2(::fileno(out), 2);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=MultilingualVocabularyBias.FlipLineNamesTheBlankInAChildProcess", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(errors);
    std::string line;
    bool overBlank = false;
    while (std::getline(in, line)) {
        overBlank |= line.starts_with("bias-flip: '<blank>'(10.0) -> '▁w") && line.ends_with("'(6.0)");
    }
    EXPECT_TRUE(overBlank);
}

TEST(MultilingualBuffers, MelCacheWindow)
{
    auto chunk = MLMultiArray::make({1, 128, 112}, MLMultiArrayDataType::float32).value();
    for (std::int64_t i = 0; i < chunk->count(); ++i) chunk->setValue(i, static_cast<double>((i / 112) * 1000 + i % 112) + 1.0);
    auto first = prependMelCachePure(nullptr, *chunk, 121, 128, 9).value();
    EXPECT_EQ(first->shape(), (std::vector<std::int64_t>{1, 128, 121}));
    EXPECT_EQ((*first)[8], 0.0);
    EXPECT_EQ((*first)[9], 1.0);
    EXPECT_EQ((*first)[120], 112.0);
    auto cache = extractMelCachePure(*chunk, 128, 9).value();
    EXPECT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 128, 9}));
    EXPECT_EQ((*cache)[0], 104.0);  // frames 103–111
    EXPECT_EQ((*cache)[8], 112.0);
    // A five-frame chunk gives a five-frame cache: then zeros at 5–8 and the new chunk from 9.
    auto small = MLMultiArray::make({1, 128, 5}, MLMultiArrayDataType::float32).value();
    small->resetData(7.0);
    auto smallCache = extractMelCachePure(*small, 128, 9).value();
    EXPECT_EQ(smallCache->shape()[2], 5);
    auto next = prependMelCachePure(smallCache, *chunk, 121, 128, 9).value();
    EXPECT_EQ((*next)[4], 7.0);
    EXPECT_EQ((*next)[5], 0.0);
    EXPECT_EQ((*next)[9], 1.0);
    // A transposed view is read through its strides.
    auto transposed = MLMultiArray::view(chunk->storage(), chunk->dataPointer(), {1, 112, 128}, MLMultiArrayDataType::float32,
                                         {128 * 112, 1, 112}).value();
    auto viaView = extractMelCachePure(*transposed, 112, 9).value();
    EXPECT_EQ((*viaView)[0], 119001.0);  // band 119 of frame 0
}

TEST(MultilingualLoading, FolderLoadChoosesOneFusedModelAndLogs)
{
    testing::ScopedLogCapture logs;
    auto manager = loaded("no-proj");  // argmax, no-projection, bare pair and batched joint
    const auto messages = logs.sink().messages("NemotronMultilingualStreaming");
    const auto has = [&](const std::string& line) { return std::ranges::find(messages, line) != messages.end(); };
    EXPECT_TRUE(has("Loaded decoder_joint_argmax — using triple-fusion inner-loop path"));
    EXPECT_FALSE(has("Loaded decoder_joint_noencproj — using B3+B1 inner-loop path"));
    EXPECT_TRUE(has("Smart-spec K = 8 (from joint_noencproj_batched encoder_proj input shape)"));
    EXPECT_TRUE(has("Smart-spec: enabled (default-on; assets present; K=8)"));
    EXPECT_TRUE(has("Model warm-up complete"));
    EXPECT_TRUE(has("Loaded multilingual config: 2240ms chunks, vocab=64, 128 prompts, default=101"));

    Manager missing;
    testing::TemporaryFolder empty;
    EXPECT_EQ(missing.loadModels(empty.path()).error().userMessage(),
              "ASR processing failed: metadata.json not found at " + (empty.path() / "metadata.json").string()
                  + ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    fs::copy_file(set("b3") / "metadata.json", empty.path() / "metadata.json");
    EXPECT_EQ(missing.loadModels(empty.path()).error().userMessage(),
              "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " + empty.path().string());
}

TEST(MultilingualLoading, LanguageFamilies)
{
    for (const char* code : {"EN", "en-GB", "fr", "Pt", "deu", "es", "it"}) EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    for (const char* code : {"ja", "zh", "ru", ""}) EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
}

TEST(MultilingualLoading, ComputeUnitSwitches)
{
    testing::ScopedLogCapture logs;
    const AppLogger logger("NemotronMultilingualStreaming");
    const MLModelConfiguration base{MLComputeUnits::cpuAndNeuralEngine, true};
    {
        testing::ScopedVariable value("VOCALBROOK_ENCODER_CU", "cpu_only");
        EXPECT_EQ(Manager::computeUnitOverride("VOCALBROOK_ENCODER_CU", base, logger), (MLModelConfiguration{MLComputeUnits::cpuOnly, false}));
        EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", "VOCALBROOK_ENCODER_CU=CPU_ONLY → MLComputeUnits.0"));
    }
    for (const char* value : {"GPU", ""}) {
        testing::ScopedVariable set("VOCALBROOK_JOINT_CU", value);
        EXPECT_EQ(Manager::computeUnitOverride("VOCALBROOK_JOINT_CU", base, logger), base);
        EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming",
                                         "Unknown value for VOCALBROOK_JOINT_CU: " + std::string(value) + "; ignoring"));
    }
    testing::ScopedVariable ne("VOCALBROOK_DECODER_CU", "cpu_and_ne");
    EXPECT_EQ(Manager::computeUnitOverride("VOCALBROOK_DECODER_CU", base, logger).computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(Manager::computeUnitOverride("VOCALBROOK_DECODER_CU", base, logger).allowLowPrecisionAccumulationOnGPU);
}

TEST(MultilingualLoading, PackagesCompileOnceBesideThemselves)
{
    testing::ScopedLogCapture logs;
    testing::TemporaryFolder folder;
    fs::copy(set("packages"), folder.path(), fs::copy_options::recursive);
    auto first = std::make_unique<Manager>();
    ASSERT_TRUE(first->loadModels(folder.path()));
    EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(fs::exists(folder / "decoder_joint.mlmodelc"));
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", "Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
    for (const auto& entry : fs::directory_iterator(folder.path())) EXPECT_FALSE(entry.path().filename().string().starts_with(".compile-"));
    const auto compiles = logs.sink().messages("NemotronMultilingualStreaming").size();
    auto second = std::make_unique<Manager>();
    ASSERT_TRUE(second->loadModels(folder.path()));
    const auto messages = logs.sink().messages("NemotronMultilingualStreaming");
    EXPECT_EQ(std::count_if(messages.begin() + static_cast<std::ptrdiff_t>(compiles), messages.end(),
                            [](const std::string& m) { return m.starts_with("Compiling "); }),
              0);
    // The compiled graphs decode as the originals.
    const auto audio = tones({{43, 3.0}});
    auto reference = loaded("b1");
    ASSERT_TRUE(second->process(audio) && reference->process(audio));
    EXPECT_EQ(second->getTokenIds(), reference->getTokenIds());
}

TEST(MultilingualLoading, SharedPreloadRefusalsAndAttach)
{
    testing::ScopedLogCapture logs;
    testing::TemporaryFolder folder;
    const auto stage = [&](std::initializer_list<const char*> models) {
        fs::remove_all(folder / "set");
        fs::create_directories(folder / "set");
        for (const char* file : {"metadata.json", "tokenizer.json"}) fs::copy_file(set("spec8") / file, folder / "set" / file);
        for (const char* model : models) {
            const std::string name = std::string(model) + ".mlmodelc";
            for (const char* source : {"spec8", "b2", "b1"}) {
                if (fs::exists(set(source) / name)) {
                    fs::copy(set(source) / name, folder / "set" / name, fs::copy_options::recursive);
                    break;
                }
            }
        }
        return Manager::preloadShared(folder / "set");
    };
    const std::string where = (folder / "set").string();
    EXPECT_EQ(stage({}).error().userMessage(),
              "ASR processing failed: Neither encoder.mlmodelc nor encoder.mlpackage found in " + where);
    EXPECT_EQ(stage({"encoder", "decoder"}).error().userMessage(),
              "ASR processing failed: No decode path in " + where
                  + ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.");
    EXPECT_EQ(stage({"encoder", "decoder_joint_argmax", "joint_noencproj_batched"}).error().userMessage(),
              "ASR processing failed: Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — "
              "K=4 needs both. Either add them or remove the smart-spec asset.");
    ASSERT_TRUE(stage({"encoder", "decoder_joint"}));
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", "Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
    const auto both = stage({"encoder", "decoder_joint_argmax", "decoder_joint"});
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->decoderJointArgmax);
    EXPECT_FALSE(both->decoderJoint);
    fs::remove_all(folder / "set" / "metadata.json");
    EXPECT_EQ(Manager::preloadShared(folder / "set").error().userMessage(),
              "ASR processing failed: metadata.json not found at " + (folder / "set" / "metadata.json").string() + ".");

    // Packages are compiled at every preload into throw-away folders that go once loaded.
    fs::remove_all(folder / "set");
    fs::copy(set("packages"), folder / "set", fs::copy_options::recursive);
    const auto compiled = Manager::preloadShared(folder / "set");
    ASSERT_TRUE(compiled);
    EXPECT_TRUE(compiled->decoderJoint);
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", "Compiled + loaded shared decoder_joint.mlpackage"));
    for (const auto& entry : fs::directory_iterator(folder / "set")) {
        EXPECT_FALSE(entry.path().extension() == ".mlmodelc" || entry.path().filename().string().starts_with(".compile-"))
            << entry.path();
    }

    // Two recognisers on one set: the same models, their own streams; the same text as a folder load.
    const auto shared = Manager::preloadShared(set("spec4")).value();
    Manager one;
    Manager two;
    ASSERT_TRUE(one.loadFromShared(shared));
    ASSERT_TRUE(two.loadFromShared(shared));
    EXPECT_EQ(one.jointNoEncProjBatchedK(), 4);
    const auto audio = tones({{43, 3.0}, {65, 2.0}});
    ASSERT_TRUE(one.process(audio));
    ASSERT_TRUE(two.process(std::span<const float>(audio).first(35840)));
    auto own = loaded("spec4");
    ASSERT_TRUE(own->process(audio));
    EXPECT_EQ(one.getTokenIds(), own->getTokenIds());
    EXPECT_NE(one.streamState().processedChunks, two.streamState().processedChunks);
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming",
                                     "Nemotron multilingual manager initialized from shared models (2240ms chunks)."));
}

TEST(MultilingualLoading, LanguageControlsAndForcedPrefix)
{
    testing::ScopedLogCapture logs;
    Manager fresh;
    EXPECT_EQ(fresh.mlConfiguration(), (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));
    EXPECT_EQ(fresh.promptId(), 101);
    fresh.setForcedPrefix(true);
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", "Forced prefix enabled"));
    fresh.setPromptId(70000);
    EXPECT_EQ(fresh.promptId(), 70000);

    auto manager = loaded("bare");
    manager->setLanguage(std::nullopt);
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", "Prompt id set to 101 for language auto"));
    manager->setLanguage("pt_br");
    EXPECT_EQ(manager->promptId(), 9);
    manager->setLanguage("xx");
    EXPECT_EQ(manager->promptId(), 101);
    manager->setForcedPrefix(true);
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", "Forced prefix: no lang-tag token for xx; skipping seed"));
    manager->setLanguage("ja");
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", "Forced prefix: seeded decoder with lang-tag token id 63 for ja"));
    EXPECT_EQ(manager->streamState().lastToken, 63);
    EXPECT_EQ(manager->detectedLanguage(), "ja");
    manager->reset();
    EXPECT_EQ(manager->streamState().lastToken, 63);  // seeded again on reset
}

TEST(MultilingualVocabularyBias, RecogniserLoadsALogitsModelAndFlips)
{
    testing::ScopedLogCapture logs;
    testing::TemporaryFolder folder;
    fs::copy(set("b2-merged-package"), folder.path(), fs::copy_options::recursive);
    Manager manager;
    ASSERT_TRUE(manager.loadModels(folder.path()));
    EXPECT_FALSE(manager.vocabularyBiasPrefersLogits());
    manager.setCustomVocabulary({{"w12", 10.0f, std::nullopt}, {"w15", std::nullopt, std::vector<std::string>{"w18", "w21"}}});
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming",
                                     "Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no "
                                     "logits, so biased decoding uses B1"));
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming",
                                     "Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead (a weight "
                                     "that large is a CTC rescoring value, not a per-token logit bonus)"));
    EXPECT_TRUE(manager.vocabularyBiasPrefersLogits());
    // Lifting runner-up tokens over the blank changes what a quiet-free stream decodes.
    auto plain = loaded("b2");
    const auto audio = tones({{43, 2.24}, {65, 2.24}});
    ASSERT_TRUE(manager.process(audio) && plain->process(audio));
    EXPECT_NE(manager.getTokenIds(), plain->getTokenIds());
}

}  // namespace vocalbrook::multilingualtest
