#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

using ChatterboxMLSupport::floatBuffer;

TEST(ChatterboxFloatBuffer, ReadsRowsThroughTheirOuterStrides)
{
    std::vector<float> memory(32);
    for (std::size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<float>(i);
    }
    std::vector<std::uint16_t> halves(memory.size());
    for (std::size_t i = 0; i < memory.size(); ++i) {
        halves[i] = floatToHalf(memory[i] + 0.25F);
    }
    const struct {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        std::vector<float> values;
    } cases[] = {
        {{2, 3}, {3, 1}, {0, 1, 2, 3, 4, 5}},
        {{2, 3}, {4, 1}, {0, 1, 2, 4, 5, 6}},  // padded rows
        {{2, 2, 2}, {8, 3, 1}, {0, 1, 3, 4, 8, 9, 11, 12}},
        {{3, 1}, {5, 1}, {0, 5, 10}},  // one column: every element is a row
        {{4}, {1}, {0, 1, 2, 3}},
        {{2, 0}, {1, 1}, {}},
    };
    for (const auto& c : cases) {
        const auto single = MLMultiArray::wrap(memory.data(), c.shape, MLMultiArrayDataType::float32, c.strides, {});
        ASSERT_TRUE(single);
        const auto floats = floatBuffer(**single);
        ASSERT_TRUE(floats) << floats.error();
        EXPECT_EQ(*floats, c.values);

        const auto half = MLMultiArray::wrap(halves.data(), c.shape, MLMultiArrayDataType::float16, c.strides, {});
        ASSERT_TRUE(half);
        const auto widened = floatBuffer(**half);
        ASSERT_TRUE(widened) << widened.error();
        ASSERT_EQ(widened->size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_NEAR((*widened)[i], c.values[i] + 0.25F, 0.01F);
        }
    }
}

TEST(ChatterboxFloatBuffer, RefusesTransposedArraysAndOtherTypes)
{
    std::vector<double> memory(16);
    const struct {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        MLMultiArrayDataType type;
        std::string text;
    } cases[] = {
        {{3, 2}, {1, 3}, MLMultiArrayDataType::float32, "innermost stride [1, 3] unsupported"},
        {{2, 2, 2}, {8, 2, 2}, MLMultiArrayDataType::float16, "innermost stride [8, 2, 2] unsupported"},
        {{2, 3}, {3, 1}, MLMultiArrayDataType::float64, "unexpected MLMultiArray dataType 65600"},
        {{0, 3}, {3, 1}, MLMultiArrayDataType::float64, "unexpected MLMultiArray dataType 65600"},
        {{2, 3}, {3, 1}, MLMultiArrayDataType::int32, "unexpected MLMultiArray dataType 131104"},
    };
    for (const auto& c : cases) {
        const auto array = MLMultiArray::wrap(memory.data(), c.shape, c.type, c.strides, {});
        ASSERT_TRUE(array) << c.text;
        const auto floats = floatBuffer(**array);
        ASSERT_FALSE(floats) << c.text;
        EXPECT_EQ(floats.error(), ChatterboxError::processingFailed(c.text));
    }
}

}  // namespace
}  // namespace vocalbrook
