#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedArrays.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedStage.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedSynthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vocalbrook {
namespace {

namespace arrays = DozuraZedArrays;

bool allZero(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    return std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; });
}

TEST(DozuraZedArraysTest, MadeArraysAreAlignedContiguousAndPadded)
{
    struct Case {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
        std::size_t dataBytes;
        std::vector<std::int64_t> strides;
    };
    const std::vector<Case> cases = {
        {{1, 128}, MLMultiArrayDataType::float16, 256, {128, 1}},
        {{2, 3, 4}, MLMultiArrayDataType::float32, 96, {12, 4, 1}},
        {{1, 5}, MLMultiArrayDataType::int32, 20, {5, 1}},
        {{3}, MLMultiArrayDataType::float64, 24, {1}},
        {{}, MLMultiArrayDataType::float32, 4, {}},  // an empty shape holds one element
    };
    for (const auto& c : cases) {
        const auto array = arrays::makeArray(c.shape, c.type);
        ASSERT_TRUE(array.has_value());
        EXPECT_EQ((*array)->strides(), c.strides);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>((*array)->dataPointer()) % 64, 0U);
        EXPECT_EQ(arrays::count(c.shape) * static_cast<std::int64_t>(elementSize(c.type)),
                  static_cast<std::int64_t>(c.dataBytes));
        EXPECT_TRUE(allZero((*array)->dataPointer(), c.dataBytes + arrays::spareBytes));
    }
}

// Large buffers are reused from one synthesis to the next: a new array still starts zeroed, and
// a copy's spare bytes are zero after the data even when the buffer held other values before.
TEST(DozuraZedArraysTest, ReusedBuffersComeBackZeroed)
{
    const std::vector<std::int64_t> shape = {1, 512, 300};  // 600 KiB of floats
    const auto bytes = static_cast<std::size_t>(arrays::count(shape)) * sizeof(float);
    for (int round = 0; round < 3; ++round) {
        {
            auto used = arrays::makeArray(shape, MLMultiArrayDataType::float32);
            ASSERT_TRUE(used.has_value());
            std::memset((*used)->dataPointer(), 0x7F, bytes + arrays::spareBytes);
        }
        const auto fresh = arrays::makeArray(shape, MLMultiArrayDataType::float32);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_TRUE(allZero((*fresh)->dataPointer(), bytes + arrays::spareBytes)) << round;
        std::memset((*fresh)->dataPointer(), 0x7F, bytes + arrays::spareBytes);
    }
    std::vector<float> values(static_cast<std::size_t>(arrays::count(shape)), 0.25F);
    const auto source = arrays::float32Array(shape, values);
    const auto copy = arrays::float32Array(shape, **source);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(arrays::readFloats(**copy), values);
    EXPECT_TRUE(allZero(static_cast<const unsigned char*>((*copy)->dataPointer()) + bytes, arrays::spareBytes));
}

TEST(DozuraZedArraysTest, HalfConversionRoundsToNearestEven)
{
    const float ulp = std::ldexp(1.0F, -10);  // a half's step between 1 and 2
    const std::vector<float> values = {1.0F + ulp / 2,      // tie: down to the even 1.0
                                       1.0F + 3 * ulp / 2,  // tie: up to the even 1 + 2 ulp
                                       1.0F + ulp * 0.51F,  // above the tie: up
                                       -2.5F, 65520.0F,     // 65520 rounds past the largest half
                                       std::ldexp(1.0F, -25) * 1.5F};
    const std::vector<float> expected = {1.0F, 1.0F + 2 * ulp, 1.0F + ulp, -2.5F, std::numeric_limits<float>::infinity(),
                                         std::ldexp(1.0F, -24)};  // the smallest subnormal half
    // Long rows go eight at a time through the processor's conversion, short ones and the last
    // few values one by one: both must round alike.
    for (const std::size_t repeats : {1U, 5U}) {
        std::vector<float> row;
        for (std::size_t r = 0; r < repeats; ++r) row.insert(row.end(), values.begin(), values.end());
        const auto array = arrays::float16Array({1, static_cast<std::int64_t>(row.size())}, row);
        ASSERT_TRUE(array.has_value());
        const auto back = arrays::readFloats(**array);
        for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], expected[i % expected.size()]) << i;
        // And back from 32-bit floats held in an array.
        const auto wide = arrays::float32Array({static_cast<std::int64_t>(row.size())}, row);
        const auto narrowed = arrays::float16Array({static_cast<std::int64_t>(row.size())}, **wide);
        ASSERT_TRUE(narrowed.has_value());
        EXPECT_EQ(arrays::readFloats(**narrowed), back);
    }
}

TEST(DozuraZedArraysTest, ContiguityIgnoresDimensionsOfOne)
{
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        bool contiguous;
    };
    const std::vector<Case> cases = {
        {{2, 3}, {3, 1}, true},
        {{1, 3}, {99, 1}, true},
        {{3, 1}, {1, 7}, true},
        {{2, 3}, {1, 2}, false},
        {{2, 3}, {4, 1}, false},
        {{2, 1, 3}, {3, 5, 1}, true},
    };
    std::vector<float> memory(64);
    for (const auto& c : cases) {
        const auto view = MLMultiArray::wrap(memory.data(), c.shape, MLMultiArrayDataType::float32, c.strides, {});
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(arrays::isContiguous(**view), c.contiguous) << shapeText(c.shape) << " " << shapeText(c.strides);
    }
}

TEST(DozuraZedArraysTest, StridedSourcesAreCopiedInLogicalOrder)
{
    // A 2 × 3 view of a 3 × 2 buffer read down its columns: the transpose.
    std::vector<float> memory = {1, 2, 3, 4, 5, 6};
    const auto transposed = MLMultiArray::wrap(memory.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2}, {});
    ASSERT_TRUE(transposed.has_value());
    const std::vector<float> logical = {1, 3, 5, 2, 4, 6};

    EXPECT_EQ(arrays::readFloats(**transposed), logical);
    const auto as32 = arrays::float32Array({2, 3}, **transposed);
    ASSERT_TRUE(as32.has_value());
    EXPECT_EQ((*as32)->strides(), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(arrays::readFloats(**as32), logical);
    const auto as16 = arrays::float16Array({2, 3}, **transposed);
    ASSERT_TRUE(as16.has_value());
    EXPECT_EQ(arrays::readFloats(**as16), logical);

    // Contiguous both ways: half → float, float → half and a same-type copy keep the values.
    const std::vector<float> halves = {1.5F, -2.0F, 0.125F};
    const auto h = arrays::float16Array({3}, halves);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(arrays::readFloats(**h), halves);
    const auto f = arrays::float32Array({1, 3}, **h);
    const auto again = arrays::float16Array({3, 1}, **f);
    ASSERT_TRUE(f.has_value() && again.has_value());
    EXPECT_EQ(arrays::readFloats(**f), halves);
    EXPECT_EQ(arrays::readFloats(**again), halves);

    // Integers convert element by element.
    const std::vector<std::int32_t> ints = {7, -3};
    const auto i = arrays::int32Array({2}, ints);
    const auto fromInts = arrays::float16Array({2}, **i);
    ASSERT_TRUE(fromInts.has_value());
    EXPECT_EQ(arrays::readFloats(**fromInts), (std::vector<float>{7, -3}));
}

TEST(DozuraZedStageTest, RawValuesAreExactAndInPipelineOrder)
{
    std::vector<std::string> names;
    for (const auto stage : allDozuraZedStages) {
        names.emplace_back(rawValue(stage));
        EXPECT_EQ(dozuraZedStageFromRawValue(rawValue(stage)), stage);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail"}));
    EXPECT_EQ(bundleName(DozuraZedStage::noise), "KokoroNoise_v2.mlmodelc");
    EXPECT_EQ(dozuraZedStageFromRawValue("Albert"), std::nullopt);
    EXPECT_EQ(dozuraZedStageFromRawValue("postalbert"), std::nullopt);
}

TEST(DozuraZedDurationsTest, RoundHalvesAwayFromZeroWithinOneToTwoThousand)
{
    const std::vector<float> raw = {0.4F, 2.5F, 1e9F, 0.5F, 1.5F, 2.4999F, -2.5F, 0.0F, 1999.5F, 2000.4F};
    const auto frames = DozuraZedSynthesizer::predictedDurations(raw);
    ASSERT_TRUE(frames.has_value());
    EXPECT_EQ(*frames, (std::vector<std::int32_t>{1, 3, 2000, 1, 2, 2, 1, 1, 2000, 2000}));

    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        const auto refused = DozuraZedSynthesizer::predictedDurations(std::vector<float>{1.0F, bad, 2.0F});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), DozuraZedError::nonFiniteModelOutput("postAlbert", "duration"));
    }
}

}  // namespace
}  // namespace vocalbrook
