// Model sets from local folders: file tables, vocabularies, the complete-set check and the
// per-language loader. Nothing here reaches a network.
#include "ScriptedAsrModels.h"

#include <Vocalbrook/ASR/Parakeet/ParakeetLanguageModels.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

using namespace vocalbrook;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class ModelSets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<vocalbrook::testing::TemporaryFolder>();
        vocalbrook::testing::writeScriptedModelSet(s_folder->path() / "v2", AsrModelVersion::v2);
        vocalbrook::testing::writeScriptedModelSet(s_folder->path() / "fused", AsrModelVersion::tdtCtc110m);
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    // A copy of a built set that a test may change.
    fs::path copyOf(const std::string& name)
    {
        const fs::path target = scratch / name;
        fs::copy(s_folder->path() / name, target, fs::copy_options::recursive);
        return target;
    }

    static inline std::unique_ptr<vocalbrook::testing::TemporaryFolder> s_folder;
    vocalbrook::testing::TemporaryFolder scratch;
    vocalbrook::testing::ScopedLogCapture logs;
};

}  // namespace

TEST_F(ModelSets, FileTablesPerVersion)
{
    EXPECT_EQ(AsrModels::getModelFileNames(AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2).encoder, "Encoder_v2.mlmodelc");
    EXPECT_EQ(AsrModels::getModelFileNames(AsrModelVersion::redux, ParakeetEncoderPrecision::int4).encoder, "Encoder.mlmodelc");
    EXPECT_EQ(AsrModels::getModelFileNames(AsrModelVersion::tdtJa),
              (AsrModelFileNames{"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"}));
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::ultra),
              (ModelNames::NameSet{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtCtc110m),
              (ModelNames::NameSet{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    EXPECT_EQ(asrModelVersion::hubVariant(AsrModelVersion::v3, ParakeetEncoderPrecision::int4), "int4");
    EXPECT_EQ(asrModelVersion::hubVariant(AsrModelVersion::ultra, ParakeetEncoderPrecision::int4), std::nullopt);
    EXPECT_EQ(AsrModels::repositoryFolder("/m/pinned/anything", AsrModelVersion::ultra), fs::path("/m/pinned/parakeet-ultra"));
}

TEST_F(ModelSets, VocabularyInBothFormsAndItsErrors)
{
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::optional<Vocabulary> vocabulary;
        std::string error;
    };
    const Case cases[] = {
        {"array", R"(["a", "b"])", Vocabulary{{0, "a"}, {1, "b"}}, ""},
        {"object", R"({"0": "a", "x": "b", "+2": "c", "-3": "d"})", Vocabulary{{0, "a"}, {2, "c"}, {-3, "d"}}, ""},
        {"number", "42", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"not JSON", "{", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
        {"missing", std::nullopt, std::nullopt, "ASR model 'vocab.json' not found at: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch / c.name / "vocab.json";
        if (c.text) writeText(file, *c.text);
        const auto parsed = AsrModels::parseVocabulary(file);
        if (c.vocabulary) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *c.vocabulary);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_TRUE(parsed.error().userMessage().starts_with(c.error)) << parsed.error();
        }
    }
}

TEST_F(ModelSets, LocalSetNeedsEveryTokenBeforeTheBlank)
{
    const fs::path folder = copyOf("v2");
    for (int last : {1022, 1023}) {
        SCOPED_TRACE(last);
        nlohmann::json pieces = nlohmann::json::array();
        for (int id = 0; id <= last; ++id) pieces.push_back("p" + std::to_string(id));
        writeText(folder / "parakeet_vocab.json", pieces.dump());
        const auto models = AsrModels::loadLocal(folder, AsrModelVersion::v2);
        if (last == 1022) {
            ASSERT_FALSE(models);
            EXPECT_EQ(models.error().userMessage(),
                      "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
        } else {
            ASSERT_TRUE(models) << models.error();
            EXPECT_EQ(models->version, AsrModelVersion::v2);
            EXPECT_EQ(models->preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
            EXPECT_EQ(models->joint->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
            EXPECT_EQ(models->ctcHead, nullptr);
        }
    }
}

TEST_F(ModelSets, FusedLayoutAndBrokenOrMissingModels)
{
    const fs::path fused = copyOf("fused");
    const auto models = AsrModels::loadLocal(fused, AsrModelVersion::tdtCtc110m, std::nullopt, ParakeetEncoderPrecision::int8,
                                             MLComputeUnits::cpuOnly);
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(models->encoder, nullptr);
    EXPECT_FALSE(models->usesSplitFrontend());
    EXPECT_EQ(models->preprocessor->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    // A CTC head that is there but broken fails the load; a missing model names itself.
    writeText(fused / "CtcHead.mlmodelc" / "coremldata.bin", "not a description");
    const auto brokenHead = AsrModels::loadLocal(fused, AsrModelVersion::tdtCtc110m);
    ASSERT_FALSE(brokenHead);
    EXPECT_EQ(brokenHead.error().kind, AsrModelsError::Kind::modelFailed);

    const fs::path v2 = copyOf("v2");
    fs::remove_all(v2 / "JointDecision.mlmodelc");
    const auto missing = AsrModels::loadLocal(v2, AsrModelVersion::v2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AsrModelsError::modelNotFound("JointDecision.mlmodelc", v2 / "JointDecision.mlmodelc"));
}

TEST_F(ModelSets, PresenceChecksCountFilesOnly)
{
    const fs::path root = scratch / "Models";
    const fs::path fused = root / "parakeet-tdt-ctc-110m";
    for (const char* name : {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"}) {
        writeText(fused / name, "");
    }
    EXPECT_EQ(AsrModels::inferVersion(root / "PARAKEET-TDT-CTC-110M"), AsrModelVersion::tdtCtc110m);
    EXPECT_TRUE(AsrModels::modelsExist(fused));
    EXPECT_EQ(AsrModels::inferVersion(root / "somewhere"), AsrModelVersion::v3);
    EXPECT_FALSE(AsrModels::modelsExist(root / "somewhere"));
    EXPECT_EQ(AsrModels::inferVersion("/x/parakeet-ultra"), AsrModelVersion::ultra);
}

TEST_F(ModelSets, OptimizedConfigurationFollowsCI)
{
    const char* previous = std::getenv("CI");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("CI", "", 1);
    EXPECT_EQ(AsrModels::optimizedConfiguration(false), (MLModelConfiguration{MLComputeUnits::cpuOnly, false}));
    ::unsetenv("CI");
    EXPECT_EQ(AsrModels::optimizedConfiguration(true), (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));
    if (saved) ::setenv("CI", saved->c_str(), 1);
    EXPECT_EQ(computeUnitsName(static_cast<MLComputeUnits>(7)), "unknown(7)");
}

namespace {

struct JapaneseSet {
    static constexpr int blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Parakeet Japanese";
    static constexpr std::string_view loggerCategory = "ParakeetJa";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFile = "vocab.json";
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
    static constexpr bool hasEncoderVariants = true;
    static constexpr std::optional<std::string_view> fp32EncoderFile = std::nullopt;
};

}  // namespace

TEST_F(ModelSets, PerLanguageSetLoadsFromACompleteFolderWithoutANetwork)
{
    const fs::path folder = scratch / "Models" / "parakeet-ja";
    vocalbrook::testing::writeScriptedModelSet(folder, AsrModelVersion::tdtJa);
    writeText(folder / "vocab.json", R"({"5": "x", "+7": "y", "z": "w"})");
    ModelHub::setOfflineMode(true);
    using Loader = ParakeetLanguageModels<JapaneseSet>;
    EXPECT_TRUE(Loader::modelsExist(folder));
    EXPECT_EQ(Loader::download(folder), folder);
    const auto models = Loader::load(folder, /*useInt8Encoder=*/false);
    ModelHub::setOfflineMode(false);
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(models->joint, nullptr);
    EXPECT_NE(models->encoder, nullptr);
    EXPECT_EQ(models->vocabulary, (Vocabulary{{5, "x"}, {7, "y"}}));
    EXPECT_EQ(models->blankId, 3072);
    EXPECT_TRUE(logs.sink().contains("ParakeetJa", "Loaded preprocessor, encoder (fp32), decoder"));
    EXPECT_TRUE(logs.sink().contains("ParakeetJa", "Parakeet Japanese models already present at: " + folder.string()));
}

TEST_F(ModelSets, HubLoadOfCompleteFoldersNeedsNoNetwork)
{
    ModelHub::setOfflineMode(true);
    const fs::path root = scratch / "Models";
    fs::create_directories(root);
    fs::copy(s_folder->path() / "fused", root / "parakeet-tdt-ctc-110m", fs::copy_options::recursive);
    // The fused layout looks for a CTC head; offline, none is found, and the set still loads.
    const auto fused = AsrModels::load(root / "parakeet-tdt-ctc-110m", std::nullopt, AsrModelVersion::tdtCtc110m);
    ASSERT_TRUE(fused) << fused.error();
    EXPECT_EQ(fused->ctcHead, nullptr);
    EXPECT_EQ(fused->encoder, nullptr);
    const auto warnings = logs.sink().messages("AsrModels");
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& line) {
        return line.starts_with("CTC head model not available: ");
    }));

    // A v2 set from a folder of another name: the set is looked for beside it, under the
    // repository's folder name; an encoder override touches the encoder only.
    fs::copy(s_folder->path() / "v2", root / "parakeet-tdt-0.6b-v2", fs::copy_options::recursive);
    const auto v2 = AsrModels::load(root / "pinned", std::nullopt, AsrModelVersion::v2, ParakeetEncoderPrecision::int8,
                                    MLComputeUnits::cpuOnly);
    ModelHub::setOfflineMode(false);
    ASSERT_TRUE(v2) << v2.error();
    EXPECT_EQ(v2->encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(v2->decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(v2->preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
}
