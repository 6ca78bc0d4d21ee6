#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsKVCache.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoder.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsNumerics.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h>

#include <Vocalbrook/Shared/Download/HFClient.h>

#include "PocketTtsFixtures.h"
#include "PocketTtsPackFixture.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using namespace PocketTtsSynthesizer;
using Kind = PocketTtsLayerKeys::ModelKind;

MLFeatureDescription output(std::string name, std::vector<std::int64_t> shape)
{
    MLFeatureDescription feature;
    feature.name = std::move(name);
    feature.shape = std::move(shape);
    return feature;
}

const std::vector<std::int64_t> cacheShape{2, 1, 512, 16, 64};

std::string processingText(const PocketTtsFailure& failure)
{
    const auto* error = std::get_if<PocketTTSError>(&failure);
    return error && error->kind == PocketTTSError::Kind::processingFailed ? error->text : "not processingFailed: " + describe(failure);
}

TEST(PocketTtsLayerKeys, NamesAndOrder)
{
    using K = PocketTtsLayerKeys;
    EXPECT_EQ(K::cacheLayerIndex("new_cache_47_x"), 23);
    EXPECT_EQ(K::cacheLayerIndex("new_cache_1_x"), 0);
    EXPECT_EQ(K::cacheLayerIndex("new_cache_2_x"), 0);
    EXPECT_EQ(K::cacheLayerIndex("new_cache_0_x"), 0);
    EXPECT_EQ(K::cacheLayerIndex("new_cache_5"), std::nullopt);
    EXPECT_EQ(K::cacheLayerIndex("kv"), std::nullopt);
    EXPECT_EQ(K::trailingNumber("new_position_11"), 11);
    EXPECT_EQ(K::trailingNumber("var_0042"), 42);
    EXPECT_EQ(K::trailingNumber("position"), std::nullopt);
    EXPECT_EQ(K::trailingNumber("x\u0663"), std::nullopt) << "an Arabic-Indic digit is numeric but not read";

    // Two layers: caches out of order, one without an index; positions with and without numbers.
    const std::vector<MLFeatureDescription> outputs{
        output("kv", cacheShape),        output("new_cache_3_x", cacheShape), output("new_position", {1}),
        output("new_position_10", {1}), output("new_position_2", {1}),      output("new_cache_1_x", cacheShape),
        output("transformer_out", {1, 1, 1024}), output("eos", {1, 1, 1}),  output("ignored", {})};
    const auto three = K::discover(outputs, Kind::flowLM, 3, "flowlm_step");
    ASSERT_TRUE(three) << three.error().description();
    EXPECT_EQ(three->cacheKeys, (std::vector<std::string>{"new_cache_1_x", "new_cache_3_x", "kv"}));
    EXPECT_EQ(three->positionKeys, (std::vector<std::string>{"new_position_2", "new_position_10", "new_position"}));
    EXPECT_EQ(three->transformerOut, "transformer_out");
    EXPECT_EQ(three->eosLogit, "eos");
    EXPECT_FALSE(three->vCacheKeys);
    const auto conditioner = K::discover(outputs, Kind::conditioner, 3, "cond_prefill");
    ASSERT_TRUE(conditioner);
    EXPECT_FALSE(conditioner->transformerOut);

    const auto tie = K::discover({output("new_cache_2_a", cacheShape), output("new_cache_1_b", cacheShape), output("p0", {1}),
                                  output("p1", {1})},
                                 Kind::conditioner, 2, "cond_prefill");
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->cacheKeys, (std::vector<std::string>{"new_cache_1_b", "new_cache_2_a"}));

    struct Case {
        std::vector<MLFeatureDescription> outputs;
        Kind kind;
        std::string description;
    };
    std::vector<MLFeatureDescription> sixCaches;
    for (int i = 0; i < 6; ++i) sixCaches.push_back(output("new_cache_" + std::to_string(2 * i + 1) + "_c", cacheShape));
    auto fivePositions = sixCaches;
    for (int i = 0; i < 5; ++i) fivePositions.push_back(output("new_position_" + std::to_string(i), {1}));
    auto noLogit = fivePositions;
    noLogit.push_back(output("new_position_5", {1}));
    noLogit.push_back(output("transformer_out", {1, 1, 1024}));
    const std::vector<Case> cases{
        {{output("new_k_cache0", {1, 512, 16, 64})}, Kind::conditioner,
         "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 0"},
        {fivePositions, Kind::conditioner, "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs"},
        {noLogit, Kind::flowLM, "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)"},
    };
    for (const Case& c : cases) {
        const auto failed = K::discover(c.outputs, c.kind, 6, c.kind == Kind::flowLM ? "flowlm_step" : "cond_prefill");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().description(), c.description);
    }

    const auto ane = K::aneKeys(2, Kind::flowLM);
    EXPECT_EQ(ane.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(ane.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(ane.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
    EXPECT_EQ(ane.transformerOut, "transformer_out");
    EXPECT_EQ(ane.eosLogit, "is_eos");
    EXPECT_TRUE(K::aneKeys(0, Kind::conditioner).vCacheKeys->empty());
}

TEST(PocketTtsMimiKeys, PairsStateInputsWithOutputs)
{
    MLModelDescription description;
    description.inputs = {output("latent", {1, 32}), output("res1_conv0_prev", {1, 8, 2}), output("res0_conv0_prev", {1, 8, 2}),
                          output("attn0_cache", {2, 3}), output("extra_state", {4})};
    description.outputs = {output("audio", {1, 1, 1920}), output("out_12", {1, 8, 2}), output("out_7", {1, 8, 2}),
                           output("attn0_cache", {9})};
    const auto keys = PocketTtsMimiKeys::discover(description);
    ASSERT_TRUE(keys) << keys.error().description();
    EXPECT_EQ(keys->audioOutput, "audio");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"attn0_cache", "attn0_cache"}, {"res0_conv0_prev", "out_7"}, {"res1_conv0_prev", "out_12"}};
    EXPECT_EQ(keys->stateMapping, expected);
    EXPECT_FALSE(keys->stateShapes.contains("latent"));
    EXPECT_EQ(keys->stateShapes.at("extra_state"), std::vector<std::int64_t>{4});

    description.inputs.push_back(output("conv0_prev", {1, 512, 6}));
    EXPECT_EQ(PocketTtsMimiKeys::discover(description).error().description(),
              "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_prev'");
    description.outputs.erase(description.outputs.begin());
    EXPECT_EQ(PocketTtsMimiKeys::discover(description).error().description(),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

TEST(PocketTtsKVCache, CapacityPositionsSnapshotsAndClones)
{
    for (const auto& [position, more, fits] : std::vector<std::tuple<std::int64_t, std::int64_t, bool>>{
             {512, 0, true}, {0, 512, true}, {511, 1, true}, {512, 1, false}, {0, 513, false}, {-1, 0, false}, {10, -1, false}})
        EXPECT_EQ(validateKVCacheCapacity(position, more).has_value(), fits) << position << " + " << more;
    EXPECT_EQ(processingText(validateKVCacheCapacity(500, 13).error()),
              "PocketTTS KV cache capacity exceeded: position 500, requested 13 additional position(s), capacity 512");

    auto state = emptyKVCacheState(2, false);
    ASSERT_TRUE(state);
    state->positions[0]->setValue(0, 5.0);
    state->positions[1]->setValue(0, 5.9);
    EXPECT_EQ(kvCachePosition(*state), 5);
    state->positions[1]->setValue(0, 6.0);
    EXPECT_EQ(processingText(kvCachePosition(*state).error()), "PocketTTS KV cache layer positions are inconsistent");
    state->positions[1]->setValue(0, std::nan(""));
    EXPECT_FALSE(kvCachePosition(*state));
    EXPECT_EQ(processingText(kvCachePosition(KVCacheState{}).error()), "PocketTTS KV cache state has no position counters");

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 2;
    for (int layer = 0; layer < 2; ++layer) {
        std::vector<float> cache(2 * 2 * 1024);
        for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<float>(i);
        snapshot.layers.push_back({cache, 7});
    }
    const auto joint = kvCacheStateFromSnapshot(snapshot, 2, false);
    ASSERT_TRUE(joint);
    const auto& cache = *joint->caches[1];
    EXPECT_EQ(cache[2047], 2047);
    EXPECT_EQ(cache[2048], 0) << "positions after S stay zero";
    EXPECT_EQ(cache[524288], 2048) << "values start at the second half";
    EXPECT_EQ(kvCachePosition(*joint), 7) << "the offset, not S";
    const auto split = kvCacheStateFromSnapshot(snapshot, 2, true);
    ASSERT_TRUE(split && split->vCaches);
    EXPECT_EQ((*(*split->vCaches)[0])[0], 2048);

    EXPECT_EQ(processingText(kvCacheStateFromSnapshot(snapshot, 6, false).error()), "voice snapshot layer count 2 != model layer count 6");
    auto tooLong = snapshot;
    tooLong.cacheSeqLen = 513;
    EXPECT_EQ(processingText(kvCacheStateFromSnapshot(tooLong, 2, false).error()), "voice snapshot seqLen 513 exceeds model capacity 512");
    auto oneOver = snapshot;
    oneOver.layers[1].cache.push_back(1);
    EXPECT_EQ(processingText(kvCacheStateFromSnapshot(oneOver, 2, false).error()), "voice snapshot layer 1 has 4097 floats, expected 4096");

    // A clone is deep and keeps a half-precision tensor half-precision.
    auto half = MLMultiArray::make({2, 1, 512, 16, 64}, MLMultiArrayDataType::float16);
    ASSERT_TRUE(half);
    (*half)->setValue(3, 1.5);
    KVCacheState fromModel = *joint;
    fromModel.caches[0] = *half;
    const auto clone = cloneKVCacheState(fromModel);
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->caches[0]->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ((*clone->caches[0])[3], 1.5);
    (*half)->setValue(3, 0);
    EXPECT_EQ((*clone->caches[0])[3], 1.5);
    EXPECT_NE(clone->positions[0], fromModel.positions[0]);
}

TEST(PocketTtsNumerics, SeededDrawsAndNoise)
{
    // SplitMix64's published first output for seed 0.
    EXPECT_EQ(SeededRNG(0).state()[0], 0xE220A8397B1DCDAFULL);
    SeededRNG rng(42);
    EXPECT_EQ(rng.state()[0], 0xbdd732262feb6e95ULL);
    EXPECT_EQ(rng.next(), 0x15780b2e0c2ec716ULL);
    EXPECT_EQ(rng.next(), 0x6104d9866d113a7eULL);
    EXPECT_EQ(rng.next(), 0xae17533239e499a1ULL);
    SeededRNG draws(42);
    for (const std::uint32_t expected : {798407U, 7147834U, 3794073U, 242528U}) EXPECT_EQ(draws.nextBelow((1U << 24) + 1), expected);

    SeededRNG warm(7);
    SeededRNG cold(7);
    const auto noise = flowNoise(0.7f, warm);
    const auto silent = flowNoise(0.0f, cold);
    EXPECT_EQ(warm, cold) << "the temperature changes no draw";
    for (const float value : silent) EXPECT_EQ(value, 0.0f);
    for (const float value : noise) EXPECT_TRUE(std::isfinite(value));
    SeededRNG again(7);
    EXPECT_EQ(flowNoise(0.7f, again), noise);

    EXPECT_EQ(estimateMaxFrames("two words"), 50);
    EXPECT_EQ(estimateMaxFrames(""), 25);
    PocketTtsVoiceData cloned{std::vector<float>(125 * 1024), 125, std::nullopt};
    EXPECT_EQ(voiceCachePosition(cloned), 126);
    PocketTtsVoiceCacheSnapshot snapshot{{{{}, 120}, {{}, 126}, {{}, 125}}, 130};
    EXPECT_EQ(voiceCachePosition(PocketTtsVoiceData{{}, 0, snapshot}), 126);
    EXPECT_EQ(voiceCachePosition(PocketTtsVoiceData{{}, 0, PocketTtsVoiceCacheSnapshot{{}, 9}}), 9);

    PocketTtsConstantsBundle constants;
    constants.textEmbedTable.resize(3 * 1024);
    for (std::size_t i = 0; i < constants.textEmbedTable.size(); ++i) constants.textEmbedTable[i] = static_cast<float>(i / 1024);
    const auto rows = embedTokens({-1, 1, 3}, constants);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0][0], 0.0f);
    EXPECT_EQ(rows[1][1023], 1.0f);
    EXPECT_EQ(rows[2][0], 2.0f);

    const auto nan = createNaNSequence();
    ASSERT_TRUE(nan);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float*>((*nan)->dataPointer())[31]), 0x7FC00000U);
}

// The stand-in pack: 6 layers, end of speech once position0 - 40 > -4.
class PocketTtsPackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<testing::TemporaryFolder>();
        testing::writeStandInPack(languageRoot(), 6, 40, true);
        // The packs are in place; a backfill must not reach out for what a pack lacks.
        HFClient::setOfflineMode(true);
    }
    static void TearDownTestSuite()
    {
        HFClient::setOfflineMode(false);
        s_folder.reset();
    }
    static fs::path languageRoot() { return s_folder->path() / "Models/pocket-tts/v2.1/english"; }
    static std::optional<fs::path> cacheRoot() { return s_folder->path(); }

    static std::unique_ptr<testing::TemporaryFolder> s_folder;
};
std::unique_ptr<testing::TemporaryFolder> PocketTtsPackTest::s_folder;

TEST_F(PocketTtsPackTest, StoreLoadsOnceAndAnswersWhatIsMissing)
{
    PocketTtsModelStore store(PocketTtsLanguage::english, cacheRoot(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {});
    EXPECT_EQ(describe(store.condStep().error()), "Model PocketTTS cond_step model not loaded not found");
    EXPECT_EQ(std::get<PocketTTSError>(store.voiceData("alba").error()), PocketTTSError::modelNotFound("PocketTTS repository not loaded"));
    EXPECT_FALSE(store.isMimiEncoderAvailable());
    ASSERT_TRUE(store.loadIfNeeded()) << describe(store.loadIfNeeded().error());
    const auto pack = store.pack();
    ASSERT_TRUE(pack);
    EXPECT_EQ((*pack)->condStep, (*pack)->condPrefill);
    EXPECT_EQ((*pack)->flowlmLayerKeys->cacheKeys.front(), "new_cache_1_cache");
    EXPECT_EQ((*pack)->flowlmLayerKeys->positionKeys.back(), "new_position_5");
    EXPECT_EQ((*pack)->flowlmLayerKeys->eosLogit, "eos_logit");
    EXPECT_EQ((*pack)->mimiKeys.stateMapping,
              (std::vector<std::pair<std::string, std::string>>{{"upsample_partial", "out_7"}, {"attn0_offset", "attn0_offset"},
                                                                {"conv0_prev", "out_2"}}));
    EXPECT_EQ((*pack)->constants.bosEmbedding.size(), 32U);
    EXPECT_TRUE(store.hasCondPrefill());
    ASSERT_TRUE(store.loadIfNeeded());
    EXPECT_EQ(*store.pack(), *pack) << "a second load keeps the first";
    const auto voice = store.voiceData("alba");
    ASSERT_TRUE(voice) << describe(voice.error());
    EXPECT_EQ(voice->cacheSnapshot->cacheSeqLen, 4);
    EXPECT_FALSE(store.mimiEncoder());
}

TEST_F(PocketTtsPackTest, AFailedLoadLeavesNothingBehind)
{
    // A 24-layer language over the 6-layer pack: the models load, then key discovery refuses them.
    const fs::path german = s_folder->path() / "Models/pocket-tts/v2.1/german_24l";
    fs::create_directories(german.parent_path());
    fs::create_directory_symlink(languageRoot(), german);
    PocketTtsModelStore store(PocketTtsLanguage::german24L, cacheRoot(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {});
    const auto failed = store.loadIfNeeded();
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe(failed.error()), "PocketTTS layer-key discovery on cond_prefill: expected 24 cache outputs, found 6");
    EXPECT_FALSE(store.mimiDecoder()) << "no half-loaded store";
    EXPECT_FALSE(store.pack());
    EXPECT_FALSE(store.loadIfNeeded()) << "a retry starts over and fails the same way";
}

TEST_F(PocketTtsPackTest, StatefulPlacementLoadsBothFunctionsAndTheDecoderOnly)
{
    PocketTtsModelStore store(PocketTtsLanguage::english, cacheRoot(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState, {});
    ASSERT_TRUE(store.loadIfNeeded()) << describe(store.loadIfNeeded().error());
    const auto pack = store.pack();
    ASSERT_TRUE(pack && (*pack)->stateModels);
    EXPECT_EQ((*pack)->stateModels->prefill->configuration().functionName, "prefill");
    EXPECT_EQ((*pack)->stateModels->generate->modelDescription().inputs.front().name, "sequence");
    EXPECT_FALSE(store.hasCondPrefill());
    EXPECT_EQ(describe(store.condStep().error()), "Model PocketTTS cond_step model not loaded not found");
    EXPECT_TRUE(store.mimiDecoder());
    auto state = (*pack)->stateModels->generate->makeState();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->bufferNames().size(), 12U);
    EXPECT_EQ((*state)->bufferNames().front(), "k_cache0");
}

TEST_F(PocketTtsPackTest, PrefillStepsAndMimiFramesOnTheStandInModels)
{
    PocketTtsModelStore store(PocketTtsLanguage::english, cacheRoot(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {});
    ASSERT_TRUE(store.loadIfNeeded());
    const auto pack = *store.pack();
    const auto& keys = *pack->condPrefillLayerKeys;

    // 300 rows: two calls of 256 and 44; the counters advance by both.
    auto state = emptyKVCacheState(6, false);
    ASSERT_TRUE(state);
    ASSERT_TRUE(runCondPrefill(std::vector<float>(300 * 1024, 1.0f), 300, *state, *pack->condPrefill, keys));
    EXPECT_EQ(kvCachePosition(*state), 300);
    // Nothing to feed: no call and no capacity test, even at the end of the cache.
    for (auto& position : state->positions) position->setValue(0, 512);
    EXPECT_TRUE(runCondPrefill({}, 0, *state, *pack->condPrefill, keys));
    EXPECT_EQ(processingText(runCondPrefill(std::vector<float>(1024), 1, *state, *pack->condPrefill, keys).error()),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");

    // A prompt voice of two frames with fast prefill: one call of three rows, then the text.
    const PocketTtsVoiceData prompt{std::vector<float>(2 * 1024, 0.5f), 2, std::nullopt};
    auto voiced = prefillKVCache(prompt, {std::vector<float>(1024), std::vector<float>(1024)}, pack->constants.bosBeforeVoice,
                                 *pack->condStep, *pack->condLayerKeys, *pack->condPrefill, pack->condPrefillLayerKeys, true);
    ASSERT_TRUE(voiced) << describe(voiced.error());
    EXPECT_EQ(kvCachePosition(*voiced), 5);
    EXPECT_EQ(processingText(prefillKVCache(prompt, {}, std::nullopt, *pack->condStep, *pack->condLayerKeys, *pack->condPrefill,
                                            pack->condPrefillLayerKeys, true)
                                 .error()),
              "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
              "constants_bin/bos_before_voice.bin.");

    // Flow-LM steps: the first sequence is NaN, so the model sees bos_emb; the end logit follows the position.
    auto bos = createBosEmbedding(pack->constants.bosEmbedding);
    auto nan = createNaNSequence();
    ASSERT_TRUE(bos && nan);
    const auto& flowKeys = *pack->flowlmLayerKeys;
    auto stepState = emptyKVCacheState(6, false);
    for (auto& position : stepState->positions) position->setValue(0, 30);
    const auto step = runFlowLMStep(*nan, *bos, *stepState, *pack->flowlmStep, flowKeys);
    ASSERT_TRUE(step) << describe(step.error());
    EXPECT_FLOAT_EQ(static_cast<float>((*step->transformerOut)[0]), 0.25f + 0.30f);
    EXPECT_EQ(step->eosLogit, -10.0f);
    EXPECT_EQ(kvCachePosition(*stepState), 31);
    for (auto& position : stepState->positions) position->setValue(0, 512);
    EXPECT_EQ(processingText(runFlowLMStep(*nan, *bos, *stepState, *pack->flowlmStep, flowKeys).error()),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");

    // The flow decoder carries its seeded noise into the latent.
    SeededRNG rng(3);
    SeededRNG twin(3);
    const auto latent = flowDecode(*step->transformerOut, 0.7f, *pack->flowDecoder, rng);
    ASSERT_TRUE(latent) << describe(latent.error());
    const auto noise = flowNoise(0.7f, twin);
    for (std::size_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ((*latent)[i], noise[i] + 0.5f * 0.55f);

    // Mimi: the initial state from the pack, the audio depending on the state carried between frames.
    auto mimi = loadMimiInitialState(pack->languageRoot, pack->mimiKeys);
    ASSERT_TRUE(mimi);
    EXPECT_EQ((*mimi->tensors.at("conv0_prev"))[5], 0.5);
    EXPECT_EQ(mimi->tensors.at("extra_state")->count(), 3);
    const std::vector<float> ones(32, 1.0f);
    const auto first = runMimiDecoder(ones, *mimi, *pack->mimiDecoder, pack->mimiKeys);
    const auto second = runMimiDecoder(ones, *mimi, *pack->mimiDecoder, pack->mimiKeys);
    ASSERT_TRUE(first && second) << describe(first ? second.error() : first.error());
    ASSERT_EQ(first->size(), 1920U);
    EXPECT_FLOAT_EQ((*first)[0], 1.0f + 0.064f);  // 128 values of 0.5, scaled by 1/1000
    EXPECT_FLOAT_EQ((*second)[0], 1.0f + 0.192f);  // each grew by the latent's 1
    EXPECT_EQ((*mimi->tensors.at("attn0_offset"))[0], 2);
    mimi->tensors.erase("conv0_prev");
    EXPECT_EQ(processingText(runMimiDecoder(ones, *mimi, *pack->mimiDecoder, pack->mimiKeys).error()), "Mimi state missing tensor 'conv0_prev'");
}

TEST_F(PocketTtsPackTest, StatefulEnginePrefillsGeneratesAndRestoresSnapshots)
{
    PocketTtsModelStore store(PocketTtsLanguage::english, cacheRoot(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState, {});
    ASSERT_TRUE(store.loadIfNeeded());
    auto engine = PocketTtsStateEngine::make(*(*store.pack())->stateModels, 6);
    ASSERT_TRUE(engine) << describe(engine.error());
    PocketTtsStateEngine& e = **engine;
    const auto row = [&](const std::string& buffer, std::int64_t position) {
        const auto snapshot = e.captureSnapshot();
        EXPECT_TRUE(snapshot);
        const auto& buffers = buffer == "k" ? snapshot->kBuffers : snapshot->vBuffers;
        return halfToFloat(buffers[5][static_cast<std::size_t>(position * 1024)]);
    };

    ASSERT_TRUE(e.prefill({}, 0));
    EXPECT_EQ(e.position(), 0.0f);
    // 300 rows, row r holding r: two calls, 256 then 44, the second at position 256.
    std::vector<float> rows(300 * 1024);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i / 1024);
    ASSERT_TRUE(e.prefill(rows, 300));
    EXPECT_EQ(e.position(), 300.0f);
    EXPECT_EQ(row("k", 256), 256.0f);
    EXPECT_EQ(row("v", 0), 0.0f);
    const auto voiced = e.captureSnapshot();
    ASSERT_TRUE(voiced);

    std::vector<float> noise(32, 0.5f);
    std::vector<float> sequence(32, std::nanf(""));
    const auto frame = e.generateFrame(sequence, noise);
    ASSERT_TRUE(frame) << describe(frame.error());
    EXPECT_EQ(frame->latent, std::vector<float>(32, 0.5f));
    EXPECT_EQ(frame->eosLogit, 300.0f - 40.0f);
    EXPECT_EQ(e.position(), 301.0f);
    EXPECT_EQ(row("k", 300), 1.0f);

    ASSERT_TRUE(e.reset(*voiced));
    EXPECT_EQ(e.position(), 300.0f);
    EXPECT_EQ(row("k", 300), 0.0f) << "the generated row is gone again";

    auto full = *voiced;
    full.position = 511.0f;
    ASSERT_TRUE(e.reset(full));
    EXPECT_TRUE(e.generateFrame(sequence, noise));
    EXPECT_EQ(e.position(), 512.0f);
    EXPECT_EQ(describe(e.generateFrame(sequence, noise).error()),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    full.position = std::nanf("");
    ASSERT_TRUE(e.reset(full));
    EXPECT_EQ(describe(e.prefill(rows, 1).error()), "Processing failed: PocketTTS stateful cache position is not a finite number");

    // A prompt voice: zeroed, then one prefill of the BOS-before-voice row and the prompt rows.
    ASSERT_TRUE(e.resetToZero());
    EXPECT_EQ(e.position(), 0.0f);
    EXPECT_EQ(row("k", 256), 0.0f);
    ASSERT_TRUE(e.prefill(std::vector<float>(126 * 1024, 2.0f), 126));
    EXPECT_EQ(e.position(), 126.0f);

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 512;
    for (int layer = 0; layer < 6; ++layer) snapshot.layers.push_back({std::vector<float>(2 * 512 * 1024, 0.25f), 100 + layer});
    const auto converted = PocketTtsStateEngine::fp16Snapshot(snapshot, 6);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->position, 100.0f) << "the first layer's offset, not S";
    EXPECT_EQ(halfToFloat(converted->vBuffers[2].back()), 0.25f);
    EXPECT_EQ(processingText(PocketTtsStateEngine::fp16Snapshot(snapshot, 24).error()), "voice snapshot layer count 6 != model layer count 24");
    snapshot.cacheSeqLen = 513;
    EXPECT_EQ(processingText(PocketTtsStateEngine::fp16Snapshot(snapshot, 6).error()), "voice snapshot seqLen 513 exceeds capacity 512");
    snapshot.cacheSeqLen = 512;
    snapshot.layers[3].cache.push_back(0);
    EXPECT_EQ(processingText(PocketTtsStateEngine::fp16Snapshot(snapshot, 6).error()),
              "voice snapshot layer 3 has 1048577 floats, expected 1048576");
    auto longer = *voiced;
    longer.kBuffers[0].push_back(0);
    EXPECT_EQ(std::get<PocketTtsStateError>(e.reset(longer).error()),
              (PocketTtsStateError{PocketTtsStateError::Kind::stateBufferMismatch, "k_cache0", 524289, 524288}));
}

TEST_F(PocketTtsPackTest, MimiInitialStateIgnoresWrongSizedFiles)
{
    const fs::path root = s_folder->path() / "short";
    testing::writeFile(root / "constants_bin/mimi_init_state/conv0_prev.bin", testing::floatBytes(std::vector<float>(127, 1.0f)));
    PocketTtsMimiKeys keys;
    keys.stateShapes = {{"conv0_prev", {1, 32, 4}}, {"empty", {0}}, {"absent", {2}}};
    const auto state = loadMimiInitialState(root, keys);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state->tensors.at("conv0_prev"))[0], 0);
    EXPECT_EQ(state->tensors.at("empty")->count(), 0);
    EXPECT_EQ((*state->tensors.at("absent"))[1], 0);
}

}  // namespace
}  // namespace vocalbrook
