// LS-EEND's description, caches and chunk queue.

#include "Vocalbrook/Diarizer/LS-EEND/LSEENDModel.h"
#include "Vocalbrook/Diarizer/LS-EEND/StreamingChunkQueue.h"

#include <gtest/gtest.h>
#include <numeric>
#include <nlohmann/json.hpp>

namespace vocalbrook {
namespace {

nlohmann::json snakeConfig()
{
    return {{"chunk_size", 4}, {"frame_duration_seconds", 0.1}, {"max_speakers", 3}, {"sample_rate", 8000},
            {"max_nspks", 3}, {"hop_length", 80}, {"win_length", 200}, {"n_mels", 16}, {"context_size", 7},
            {"subsampling", 10}, {"conv_delay", 2}, {"n_units", 8}, {"n_heads", 2}, {"enc_n_layers", 1},
            {"dec_n_layers", 1}, {"conv_kernel_size", 3}};
}

LSEENDMetadata tinyMetadata()
{
    return LSEENDMetadata::decode(snakeConfig().dump()).value();
}

TEST(LSEENDMetadata, DecodesEitherCaseAndRefusesWhatWouldRunWrong)
{
    const LSEENDMetadata m = tinyMetadata();
    EXPECT_EQ(m.chunkSize, 4);
    EXPECT_EQ(m.encNLayers, 1);
    EXPECT_FLOAT_EQ(m.frameDurationSeconds, 0.1F);
    EXPECT_EQ(m.melFrames(), 45);
    EXPECT_EQ(m.nFFT(), 256);
    EXPECT_EQ(m.headDim(), 4);
    // Camel case as the encoder writes it reads back the same.
    EXPECT_EQ(LSEENDMetadata::decode(m.encode()).value(), m);
    EXPECT_EQ(camelCaseKey("enc_n_layers"), "encNLayers");
    EXPECT_EQ(camelCaseKey("chunkSize"), "chunkSize");

    for (const auto& [window, fft] : std::vector<std::pair<int, int>>{{400, 512}, {512, 512}, {513, 1024}}) {
        LSEENDMetadata w = m;
        w.winLength = window;
        EXPECT_EQ(w.nFFT(), fft) << window;
    }

    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> spoil;
        LSEENDError::Kind kind;
    };
    const std::vector<Case> cases{
        {"a missing key", [](nlohmann::json& c) { c.erase("conv_kernel_size"); }, LSEENDError::Kind::modelFailed},
        {"a fraction", [](nlohmann::json& c) { c["n_mels"] = 16.5; }, LSEENDError::Kind::modelFailed},
        {"a text", [](nlohmann::json& c) { c["n_mels"] = "16"; }, LSEENDError::Kind::modelFailed},
        {"no chunk", [](nlohmann::json& c) { c["chunk_size"] = 0; }, LSEENDError::Kind::initializationFailed},
        {"a negative delay", [](nlohmann::json& c) { c["conv_delay"] = -1; }, LSEENDError::Kind::initializationFailed},
        {"a huge cache", [](nlohmann::json& c) { c["n_units"] = 1 << 30; }, LSEENDError::Kind::initializationFailed},
        {"no frame duration", [](nlohmann::json& c) { c["frame_duration_seconds"] = 0; }, LSEENDError::Kind::initializationFailed},
        {"a hop longer than half the transform", [](nlohmann::json& c) { c["hop_length"] = 200; },
         LSEENDError::Kind::initializationFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json config = snakeConfig();
        c.spoil(config);
        const auto decoded = LSEENDMetadata::decode(config.dump());
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, c.kind);
    }
    // A convolution delay of zero is a model without lag.
    nlohmann::json noDelay = snakeConfig();
    noDelay["conv_delay"] = 0;
    EXPECT_TRUE(LSEENDMetadata::decode(noDelay.dump()));
}

float sum(const MLMultiArray& array)
{
    float total = 0;
    for (std::int64_t i = 0; i < array.count(); ++i) total += static_cast<float>(array[i]);
    return total;
}

TEST(LSEENDState, ShapesDeepCopiesAndReset)
{
    const auto state = LSEENDState::make(tinyMetadata());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->encRetKv->shape(), (std::vector<std::int64_t>{1, 1, 2, 4, 4}));
    EXPECT_EQ(state->cnnWindow->shape(), (std::vector<std::int64_t>{1, 8, 4}));
    EXPECT_EQ(state->decRetKv->shape(), (std::vector<std::int64_t>{1, 3, 2, 4, 4}));
    const LSEENDState shallow = *state;
    const auto deep = state->copy();
    ASSERT_TRUE(deep);
    state->encConvCache->setValue(5, 2.0);
    EXPECT_EQ(sum(*shallow.encConvCache), 2.0F);
    EXPECT_EQ(sum(*deep->encConvCache), 0.0F);
    state->copy(*const_cast<LSEENDState*>(&*deep));
    EXPECT_EQ(sum(*deep->encConvCache), 2.0F);
    LSEENDState cleared = *state;
    cleared.reset();
    for (const auto* array : {&cleared.encRetKv, &cleared.encRetScale, &cleared.encConvCache, &cleared.cnnWindow,
                              &cleared.decRetKv, &cleared.decRetScale}) {
        EXPECT_EQ(sum(**array), 0.0F);
    }
}

TEST(LSEENDInput, MaskZerosAreTheWarmUpAndSizesAreChecked)
{
    auto input = LSEENDInput::make(tinyMetadata());
    ASSERT_TRUE(input);
    const std::vector<float> mel(45 * 16, 0.25F);
    ASSERT_TRUE((*input)->loadInputs(mel, std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ((*input)->warmupFrames(), 0);
    ASSERT_TRUE((*input)->loadInputs(mel, std::vector<float>{0, 1, -0.0F, 0}));
    EXPECT_EQ((*input)->warmupFrames(), 3);
    ASSERT_TRUE((*input)->loadInputs(mel, std::vector<float>{0, 0, 1, 1}, 1));
    EXPECT_EQ((*input)->warmupFrames(), 1);
    const auto wrong = (*input)->loadInputs(mel, std::vector<float>{1, 1, 1});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), LSEENDError::invalidInputSize("Input size mismatch: new=3 expected=4"));
    EXPECT_EQ((*input)->loadInputs(std::vector<float>(10), std::vector<float>{1, 1, 1, 1}).error().message,
              "Input size mismatch: new=10 expected=720");
    EXPECT_EQ((*input)->featureNames().size(), 8U);
    EXPECT_EQ((*input)->predictionOptions().outputBackings.size(), 7U);
    EXPECT_FALSE((*input)->featureValue("probs"));
}

TEST(StreamingChunkQueue, ChunksWithContext)
{
    // Chunks of 4 steps, 2 of left and 1 of right context, 2 floats a step.
    StreamingChunkQueue queue(4, 2, 1, 2);
    EXPECT_EQ(queue.unreadFloats(), 4);  // the left context's zeros
    EXPECT_FALSE(queue.isEmpty());
    EXPECT_FALSE(queue.popNextChunk());
    std::vector<float> values(20);
    std::iota(values.begin(), values.end(), 1.0F);
    queue.append(values);
    EXPECT_EQ(queue.readyChunks(), 2);
    const auto first = queue.popNextChunk();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 14U);
    EXPECT_EQ((*first)[0], 0.0F);
    EXPECT_EQ((*first)[4], 1.0F);
    const auto second = queue.popNextChunk();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0], 5.0F);  // the last context of the first is the start of the second
    EXPECT_FALSE(queue.popNextChunk());
    queue.reset();
    queue.append(values);
    queue.append(values);
    const auto all = queue.popAllChunks();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4U * 8U + 6U);  // four whole chunks of the 44 floats, one context
    EXPECT_EQ(queue.unreadFloats(), 12);
}

}  // namespace
}  // namespace vocalbrook
