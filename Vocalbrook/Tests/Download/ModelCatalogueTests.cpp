#include "Support/Environment.h"
#include "Support/LogCapture.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/Repo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vocalbrook;
namespace MN = vocalbrook::ModelNames;

namespace {

using Names = std::set<std::string>;

// Registry state is process-wide: every test starts from and leaves the empty registry.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        ModelRegistry::resetBaseURL();
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }
    hubtest::ScopedEnvironment environment;
};

std::string withoutCoreml(std::string_view name)
{
    std::string text(name);
    for (auto at = text.find("-coreml"); at != std::string::npos; at = text.find("-coreml")) text.erase(at, 7);
    return text;
}

}  // namespace

// --- Repositories ------------------------------------------------------------------------------

TEST(Repo, ParsesExactlyTheFortyFiveRawValues)
{
    ASSERT_EQ(repo::allCases().size(), 45u);
    for (const Repo r : repo::allCases()) {
        SCOPED_TRACE(toString(r));
        EXPECT_EQ(repo::fromRawValue(repo::rawValue(r)), r);
        EXPECT_EQ(repo::rawValue(r), "BrookInference/" + std::string(repo::name(r)));
    }
    EXPECT_EQ(repo::fromRawValue("BrookInference/speaker-diarization-coreml"), Repo::diarizer);
    for (const char* text : {"speaker-diarization-coreml", "brookinference/speaker-diarization-coreml",
                             "BrookInference/speaker-diarization-coreml/", "BrookInference/", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(repo::fromRawValue(text), std::nullopt);
    }
}

// The table must follow its two rules; only the listed repositories may differ from the defaults.
TEST(Repo, FolderNamesAndRemotePathsFollowTheirRules)
{
    const std::set<Repo> explicitFolders{
        Repo::parakeetCtc110m, Repo::parakeetCtc06b, Repo::parakeetJa, Repo::parakeetEou160, Repo::parakeetEou320,
        Repo::parakeetEou1280, Repo::nemotronStreaming2240, Repo::nemotronStreaming1120, Repo::nemotronStreaming560,
        Repo::nemotronMultilingual, Repo::kokoro, Repo::dozuraZed, Repo::dozuraZedZh, Repo::dozuraZedJa,
        Repo::sortformer, Repo::lseendAmi, Repo::lseendCallHome, Repo::lseendDihard2, Repo::lseendDihard3,
        Repo::cohereTranscribeCoreml, Repo::styletts2, Repo::inflectMicro, Repo::inflectNano};
    for (const Repo r : repo::allCases()) {
        SCOPED_TRACE(toString(r));
        const std::string name(repo::name(r));
        const bool followsDefault = repo::folderName(r) == withoutCoreml(name);
        EXPECT_NE(followsDefault, explicitFolders.contains(r));

        const auto subPath = repo::subPath(r);
        const std::string expectedRemote =
            "BrookInference/" + (subPath ? name.substr(0, name.find('/')) : name);
        EXPECT_EQ(repo::remotePath(r), expectedRemote);
        EXPECT_EQ(repo::revision(r), r == Repo::diarizer ? "df2625ac79a7ac6b65ad868fee6d80f320da4232" : "main");
    }
}

TEST(Repo, SharedRepositoriesKeepSeparateFolders)
{
    EXPECT_EQ(repo::remotePath(Repo::kokoro), repo::remotePath(Repo::dozuraZed));
    EXPECT_EQ(repo::folderName(Repo::kokoro), "kokoro");
    EXPECT_EQ(repo::folderName(Repo::dozuraZed), "kokoro-82m-coreml/ANE");
    EXPECT_EQ(repo::subPath(Repo::kokoro), std::nullopt);
    EXPECT_EQ(repo::subPath(Repo::nemotronStreaming560), "nemotron_coreml_560ms");
    EXPECT_TRUE(repo::name(Repo::nemotronStreaming560).ends_with("/560ms"));
    EXPECT_EQ(repo::folderName(Repo::parakeetEou160), "parakeet-eou-streaming/160ms");
    EXPECT_EQ(repo::subPath(Repo::styletts2), "iteration_3/compiled");
}

TEST_F(RegistryFixture, EffectiveRevisionTakesTheLongestMatchingOverride)
{
    EXPECT_EQ(repo::effectiveRevision(Repo::diarizer), "df2625ac79a7ac6b65ad868fee6d80f320da4232");
    ModelRegistry::setRevisionOverride("BrookInference/speaker-diarization-coreml", "main");
    EXPECT_EQ(repo::effectiveRevision(Repo::diarizer), "main");
    ModelRegistry::setRevisionOverrides({{"BrookInference", "r-all"}});
    EXPECT_EQ(repo::effectiveRevision(Repo::diarizer), "r-all");

    ModelRegistry::setRevisionOverrides({{"BrookInference", "r-all"}, {"BrookInference/ls-eend-coreml", "r-eend"}});
    for (const Repo r : {Repo::lseendAmi, Repo::lseendCallHome, Repo::lseendDihard2, Repo::lseendDihard3}) {
        EXPECT_EQ(repo::effectiveRevision(r), "r-eend");
    }
    EXPECT_EQ(repo::effectiveRevision(Repo::vad), "r-all");
}

// --- Registry ----------------------------------------------------------------------------------

TEST_F(RegistryFixture, BaseAddressComesFromExplicitValueThenEnvironmentThenHub)
{
    environment.unset("REGISTRY_URL").unset("MODEL_REGISTRY_URL");
    EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
    environment.set("MODEL_REGISTRY_URL", "https://mirror.example");
    EXPECT_EQ(ModelRegistry::baseURL(), "https://mirror.example");
    environment.set("REGISTRY_URL", "https://registry.example/");
    EXPECT_EQ(ModelRegistry::baseURL(), "https://registry.example/");  // verbatim, trailing slash kept
    EXPECT_EQ(*ModelRegistry::resolveModel("P/R", "F", "main"), "https://registry.example//P/R/resolve/main/F");
    ModelRegistry::setBaseURL("http://127.0.0.1:1");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:1");
}

TEST_F(RegistryFixture, AddressesAreBuiltAsText)
{
    environment.unset("REGISTRY_URL").unset("MODEL_REGISTRY_URL");
    ModelRegistry::setRepoOverrides({{"P/R", "Q/S"}});
    EXPECT_EQ(*ModelRegistry::resolveModel("P/R", "F/G", "main"), "https://huggingface.co/Q/S/resolve/main/F/G");
    EXPECT_EQ(*ModelRegistry::apiModels("P/R", "tree/main"), "https://huggingface.co/api/models/Q/S/tree/main");
    // The dataset forms are never mapped and always use "main".
    EXPECT_EQ(*ModelRegistry::apiDatasets("P/R", "tree/main"), "https://huggingface.co/api/datasets/P/R/tree/main");
    EXPECT_EQ(*ModelRegistry::resolveDataset("P/R", "x.bin"), "https://huggingface.co/datasets/P/R/resolve/main/x.bin");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("P/R"), "https://huggingface.co/datasets/P/R/resolve/main");

    const auto invalid = ModelRegistry::resolveModel("P/R", "a file", "main");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().userMessage(), "Invalid URL construction: https://huggingface.co/Q/S/resolve/main/a file");
}

TEST_F(RegistryFixture, RepositoryOverridesMatchWholeComponentsLongestFirst)
{
    struct Case {
        std::map<std::string, std::string> overrides;
        std::string path;
        std::string mapped;
    };
    const Case cases[] = {
        {{}, "A/b", "A/b"},
        {{{"A/b", "C/d"}}, "A/b", "C/d"},
        {{{"A/b", "C/d"}}, "A/b/sub", "C/d/sub"},
        {{{"A/b", "C/d"}}, "A/bc", "A/bc"},
        {{{"A", "X"}, {"A/b", "Y"}}, "A/b/z", "Y/z"},
        {{{"A", "X"}, {"A/b", "Y"}}, "A/c", "X/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ModelRegistry::setRepoOverrides(c.overrides);
        EXPECT_EQ(ModelRegistry::mapRepoPath(c.path), c.mapped);
    }
}

TEST_F(RegistryFixture, RevisionOverridesApplyToTheRepositoryAndItsSubPaths)
{
    ModelRegistry::setRevisionOverrides({{"A/b", "r1"}});
    EXPECT_EQ(ModelRegistry::mapRevision("A/b", "main"), "r1");
    EXPECT_EQ(ModelRegistry::mapRevision("A/b/sub", "other"), "r1");
    EXPECT_EQ(ModelRegistry::mapRevision("A/bc", "main"), "main");
}

TEST_F(RegistryFixture, ProxiesComeOnlyFromTheTwoLowerCaseVariables)
{
    hubtest::LogCapture logs;
    environment.unset("https_proxy").unset("http_proxy").set("HTTPS_PROXY", "http://ignored.example:1");
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);

    environment.set("https_proxy", "http://user:pw@proxy.example:8080/path");
    const auto https = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(https);
    EXPECT_EQ(https->https, (ProxyEndpoint{"proxy.example", 8080}));
    EXPECT_EQ(https->http, std::nullopt);
    EXPECT_TRUE(logs.contains("Configured HTTPS proxy: proxy.example:8080"));

    environment.set("https_proxy", "http://proxy.example").set("http_proxy", "http://plain.example:3128");
    const auto http = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(http);
    EXPECT_EQ(http->https, std::nullopt);
    EXPECT_EQ(http->http, (ProxyEndpoint{"plain.example", 3128}));
    EXPECT_TRUE(logs.contains("Invalid HTTPS proxy URL: http://proxy.example"));

    environment.unset("http_proxy");
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
}

// --- Required model files ----------------------------------------------------------------------

namespace {

const Names kParakeetV3Int8{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
const Names kEou{"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"};
const Names kNemotronStreaming{"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                               "joint.mlmodelc", "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"};
const Names kCtc{"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"};
const Names kKokoroModels{"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                          "KokoroProsody.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
                          "KokoroTail_v2.mlmodelc"};
const Names kUnifiedBase{"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
                         "vocab.json", "metadata.json"};
const Names kStyleRequired{"text_encoder_fp16.mlmodelc",     "bert_fp16.mlmodelc",
                           "ref_encoder_fp16.mlmodelc",      "fused_diffusion_sampler_fp16.mlmodelc",
                           "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                           "decoder_pre_fp16.mlmodelc",      "decoder_upsample_fp16.mlmodelc"};
const Names kSupertonicShared{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                              "unicode_indexer.json"};

Names plus(Names set, std::initializer_list<const char*> more)
{
    for (const char* name : more) set.insert(name);
    return set;
}

Names lseendAll()
{
    Names set;
    for (const char* variant : {"ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3"}) {
        for (const char* step : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
            set.insert(std::string(step) + "/" + variant + "_" + step + ".mlmodelc");
        }
    }
    return set;
}

struct RequiredCase {
    Repo repo;
    std::optional<std::string> variant;
    Names names;
};

// Every repository, with the variants its row of the mapping reads.
std::vector<RequiredCase> requiredCases()
{
    const Names sortformerAll{"v3/fp16/Sortformer_v2.mlmodelc",           "v3/fp16/Sortformer_v2.1.mlmodelc",
                              "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",  "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
                              "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc", "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
                              "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
    const Names canaryBase{"Preprocessor.mlmodelc", "Projection.mlmodelc", "vocab.json"};
    const Names inflect{"encoder.mlmodelc",           "synthesizer_f256.mlmodelc",  "synthesizer_f384.mlmodelc",
                        "synthesizer_f512.mlmodelc",  "synthesizer_f640.mlmodelc",  "synthesizer_f768.mlmodelc",
                        "synthesizer_f896.mlmodelc",  "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc"};
    const auto lux = [](const std::string& v) {
        return Names{v + "/TextEncoder.mlmodelc", v + "/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                     "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"};
    };
    return {
        {Repo::cuaS1Forms, {}, {"Quenvale_fp16_options32.mlmodelc"}},
        {Repo::vad, {}, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::parakeetV3, {}, kParakeetV3Int8},
        {Repo::parakeetV3, "int8", kParakeetV3Int8},
        {Repo::parakeetV3, "INT4", kParakeetV3Int8},
        {Repo::parakeetV3, "int8-v2", {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int4", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetRedux, {}, kParakeetV3Int8},
        {Repo::parakeetUltra, "int4", kParakeetV3Int8},
        {Repo::parakeetV2, {}, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, {}, kCtc},
        {Repo::parakeetCtc06b, {}, kCtc},
        {Repo::senseVoiceSmall, {}, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::campPlus, {}, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
        {Repo::fsmnVad, {}, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh, {}, {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                                       "ParaformerEncoder_int8.mlmodelc", "ParaformerCifAlphas.mlmodelc",
                                       "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa, {}, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou160, {}, kEou},
        {Repo::parakeetEou320, {}, kEou},
        {Repo::parakeetEou1280, "ignored", kEou},
        {Repo::nemotronStreaming2240, {}, kNemotronStreaming},
        {Repo::nemotronStreaming1120, {}, kNemotronStreaming},
        {Repo::nemotronStreaming560, {}, kNemotronStreaming},
        {Repo::parakeetUnified, {}, kUnifiedBase},
        {Repo::parakeetUnified, "offline", plus(kUnifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-fp16", plus(kUnifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "streaming-fp16", kUnifiedBase},
        {Repo::nemotronMultilingual, {}, {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc",
                                          "joint.mlmodelc", "decoder_joint.mlmodelc",
                                          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, {}, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "offline", {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                     "PldaRho.mlmodelc", "plda-parameters.json"}},
        {Repo::kokoro, {}, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::dozuraZed, {}, plus(kKokoroModels, {"vocab.json", "af_heart.bin"})},
        {Repo::dozuraZedZh, {}, plus(kKokoroModels, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::dozuraZedJa, {}, plus(kKokoroModels, {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer, {}, sortformerAll},
        {Repo::sortformer, "x", {"x"}},
        {Repo::sortformer, "v3/fp16/Sortformer_v2.1.mlmodelc", {"v3/fp16/Sortformer_v2.1.mlmodelc"}},
        {Repo::nemotron3Diarization, {}, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "x", {"x"}},
        {Repo::lseendAmi, {}, lseendAll()},
        {Repo::lseendCallHome, {}, lseendAll()},
        {Repo::lseendDihard2, {}, lseendAll()},
        {Repo::lseendDihard3, {}, lseendAll()},
        {Repo::lseendDihard3, "x", {"x.mlmodelc"}},
        {Repo::pocketTts, {}, {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                               "mimi_decoder.mlmodelc", "constants_bin"}},
        {Repo::multilingualG2p, {}, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m, {}, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, {}, {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, {}, plus(canaryBase, {"EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc"})},
        {Repo::canary1bV2, "int4", plus(canaryBase, {"EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc"})},
        {Repo::canary1bV2, "bogus", plus(canaryBase, {"EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc"})},
        {Repo::canary1bV2, "fp16", plus(canaryBase, {"Encoder.mlmodelc", "Decoder.mlmodelc"})},
        {Repo::canary1bV2, "int8", plus(canaryBase, {"EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc"})},
        {Repo::styletts2, {}, kStyleRequired},
        {Repo::styletts2, "t100", kStyleRequired},
        {Repo::styletts2, "all", plus(kStyleRequired, {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc",
                                                       "bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc",
                                                       "fused_diffusion_sampler_fp16_t128.mlmodelc",
                                                       "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
        {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t256", {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
        {Repo::supertonic3, {}, plus(kSupertonicShared, {"VectorEstimator.mlmodelc"})},
        {Repo::supertonic3, "fp16", plus(kSupertonicShared, {"VectorEstimator.mlmodelc"})},
        {Repo::supertonic3, "dyn-fp16", plus(kSupertonicShared, {"VectorEstimatorVariants/VectorEstimator_fp16.mlmodelc"})},
        {Repo::supertonic3, "ane-fp16", plus(kSupertonicShared, {"VectorEstimatorVariants/VectorEstimator_L128_fp16.mlmodelc",
                                                                 "VectorEstimatorVariants/VectorEstimator_L256_fp16.mlmodelc",
                                                                 "VectorEstimatorVariants/VectorEstimator_L512_fp16.mlmodelc"})},
        {Repo::neuTts, {}, {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
                            "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts, {}, lux("gpu")},
        {Repo::luxtts, "ane", lux("ane")},
        {Repo::luxtts, "cpu", lux("cpu")},  // a given variant is used unchecked
        {Repo::inflectMicro, {}, inflect},
        {Repo::inflectNano, {}, inflect},
        {Repo::chatterbox, {}, {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc",
                                "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, {}, {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                    "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, "Extended", {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                            "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, "extended", {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                            "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
    };
}

}  // namespace

TEST(ModelNames, RequiredSetsOfEveryRepositoryAndVariant)
{
    hubtest::ScopedEnvironment environment;
    environment.unset("VOCALBROOK_LUXTTS_VARIANT");
    std::set<Repo> covered;
    for (const auto& c : requiredCases()) {
        SCOPED_TRACE(std::string(toString(c.repo)) + " variant=" + c.variant.value_or("<none>"));
        const auto variant = c.variant ? std::optional<std::string_view>(*c.variant) : std::nullopt;
        EXPECT_EQ(MN::getRequiredModelNames(c.repo, variant), c.names);
        covered.insert(c.repo);
    }
    for (const Repo r : repo::allCases()) {
        SCOPED_TRACE(toString(r));
        EXPECT_TRUE(covered.contains(r)) << "no row for this repository";
    }
}

TEST(ModelNames, FunctionsDifferFromTheRepositoryMappingWhereTheyShould)
{
    // With no precision the Canary function gives int8, the repository mapping int4.
    EXPECT_TRUE(MN::Canary::requiredModels(std::nullopt).contains("EncoderInt8.mlmodelc"));
    EXPECT_EQ(MN::ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderFp16File);
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("INT4"), std::nullopt);
}

TEST(ModelNames, SpeechSynthesisChoosers)
{
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorName(std::string_view(""), std::nullopt), "VectorEstimator_");
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorName(std::string_view("fp16"), 256), "VectorEstimator_L256_fp16");
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorFile(), "VectorEstimator.mlmodelc");
    EXPECT_EQ(MN::Supertonic3::requiredFiles().size(), 6u);
    EXPECT_TRUE(MN::StyleTTS2::bucketModels(100).empty());
    EXPECT_EQ(MN::StyleTTS2::allModels().size(), 14u);

    const auto gpuInt8 = MN::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(gpuInt8.contains("flowlm_stepv2.mlmodelc"));
    const auto aneInt8 = MN::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane);
    EXPECT_EQ(aneInt8, (Names{"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                              "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState),
              (Names{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(MN::ChatterboxNano::auxFiles().front(), "tables/tables.safetensors");
}

TEST(ModelNames, LuxTtsVariantComesFromTheEnvironmentWhenValid)
{
    struct Case {
        std::optional<std::string> value;
        std::string folder;
    };
    const Case cases[] = {{std::nullopt, "gpu"}, {" ANE\n", "ane"}, {"cpu", "gpu"}, {"", "gpu"}, {"gpu", "gpu"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        hubtest::ScopedEnvironment environment;
        if (c.value) {
            environment.set("VOCALBROOK_LUXTTS_VARIANT", *c.value);
        } else {
            environment.unset("VOCALBROOK_LUXTTS_VARIANT");
        }
        EXPECT_TRUE(MN::LuxTts::requiredFiles(std::nullopt).contains(c.folder + "/TextEncoder.mlmodelc"));
    }
}

TEST(ModelNames, SortformerBundlesAndCompatibility)
{
    using namespace MN::Sortformer;
    EXPECT_EQ(fileName(Variant::balancedV2, ModelPrecision::palettized), "v3/palettized/SortformerNvidiaLow_v2.mlmodelc");
    EXPECT_EQ(fileName(defaultVariant), defaultBundle);
    EXPECT_EQ(offlineBundle(ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(modelPrecisionFromRawValue("palettized"), ModelPrecision::palettized);
    EXPECT_EQ(modelPrecisionFromRawValue("FP16"), std::nullopt);

    SortformerConfig noVariant = defaultConfiguration(Variant::fastV2);
    noVariant.modelVariant.reset();
    EXPECT_EQ(bundle(noVariant), std::nullopt);
    SortformerConfig palettized = defaultConfiguration(Variant::efficientV2_1);
    palettized.precision = ModelPrecision::palettized;
    EXPECT_EQ(bundle(palettized), "v3/palettized/SortformerEfficient_v2.1.mlmodelc");

    for (const Variant v : allVariants()) {
        EXPECT_TRUE(isCompatible(v, defaultConfiguration(v))) << name(v);
    }
    SortformerConfig resplit = defaultConfiguration(Variant::fastV2);
    resplit.chunkLen = 10;
    resplit.chunkLeftContext = 0;
    resplit.chunkRightContext = 4;
    resplit.numSpeakers = 2;
    struct Case {
        const char* label;
        Variant variant;
        SortformerConfig config;
        bool compatible;
    };
    SortformerConfig longCache = defaultConfiguration(Variant::fastV2);
    longCache.spkcacheLen = 200;
    const Case cases[] = {
        {"same window split differently", Variant::fastV2, resplit, true},
        {"balanced FIFO on fast model", Variant::fastV2, defaultConfiguration(Variant::balancedV2), false},
        {"fast window on high-context model", Variant::highContextV2, defaultConfiguration(Variant::fastV2), false},
        {"speaker cache of another length", Variant::fastV2, longCache, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isCompatible(c.variant, c.config), c.compatible) << c.label;
    }
    const SortformerConfig high = defaultConfiguration(Variant::highContextV2_1);
    EXPECT_EQ(high.chunkLen, 340);
    EXPECT_EQ(high.spkcacheUpdatePeriod, 340);
    EXPECT_EQ(defaultConfiguration(Variant::balancedV2_1).fifoLen, 188);
}

TEST(ModelNames, LseendStepsAndBundles)
{
    using namespace MN::LSEEND;
    EXPECT_EQ(stepSizeFromRawValue(0), std::nullopt);
    EXPECT_EQ(stepSizeFromRawValue(6), std::nullopt);
    EXPECT_EQ(stepSizeFromRawValue(100), std::nullopt);
    EXPECT_EQ(stepSizeFromRawValue(1), StepSize::step100ms);
    EXPECT_EQ(fileName(Variant::callhome, StepSize::step300ms), "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(MN::LSEEND::repo(Variant::dihard2), Repo::lseendDihard2);
    const auto all = requiredModels();
    EXPECT_EQ(all.size(), 20u);
    // Four variants by five steps: each step folder holds one bundle per variant.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& n) { return n.starts_with("500ms/"); }), 4);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& n) { return n.find("_dih3_") != n.npos; }), 5);
}
