#include <Vocalbrook/Shared/ANEMemoryOptimizer.h>
#include <Vocalbrook/Shared/ANEMemoryUtils.h>
#include <Vocalbrook/Shared/MLArrayCache.h>
#include <Vocalbrook/Shared/MLMultiArray.h>
#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace vocalbrook {
namespace {

using Type = MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

std::vector<double> valuesOf(const MLMultiArray& array)
{
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array[i]);
    return values;
}

MLMultiArray::Pointer aligned(const Shape& shape, Type type = Type::float32)
{
    auto array = ANEMemoryUtils::createAlignedArray(shape, type, true);
    EXPECT_TRUE(array);
    return *array;
}

void fillCounting(MLMultiArray& array)
{
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, static_cast<double>(i));
}

TEST(MLMultiArray, DataTypeCodesAndSizes)
{
    struct Case {
        Type type;
        int code;
        std::size_t size;
    };
    for (const Case& c : {Case{Type::float16, 65552, 2}, Case{Type::float32, 65568, 4}, Case{Type::float64, 65600, 8},
                          Case{Type::int32, 131104, 4}}) {
        SCOPED_TRACE(toString(c.type));
        EXPECT_EQ(static_cast<int>(c.type), c.code);
        EXPECT_EQ(ANEMemoryUtils::getElementSize(c.type), c.size);
    }
}

// Small arrays come from the heap and large ones from memory of their own: on either side of
// the boundary a new array is zero, aligned, writable end to end, and freed with its last owner.
TEST(MLMultiArray, NewArraysAreZeroAlignedAndWholeOnEitherSideOfTheLargeBlockSize)
{
    const std::int64_t largeBlockFloats = (std::int64_t{2} << 20) / 4;
    for (const std::int64_t count : {std::int64_t{1}, largeBlockFloats - 17, largeBlockFloats,
                                     3 * largeBlockFloats + 5}) {
        auto array = MLMultiArray::make({count}, Type::float32);
        ASSERT_TRUE(array) << count;
        auto* values = static_cast<float*>((*array)->dataPointer());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values) % 64, 0u) << count;
        std::int64_t nonZero = 0;
        for (std::int64_t i = 0; i < count; ++i) nonZero += values[i] != 0.0f;
        EXPECT_EQ(nonZero, 0) << count;
        values[0] = 1.0f;
        values[count - 1] = 2.0f;
        EXPECT_EQ((*array)->count(), count);
        const std::weak_ptr<void> storage = (*array)->storage();
        *array = nullptr;
        EXPECT_TRUE(storage.expired()) << count;
    }
}

TEST(MLMultiArray, HalfPrecisionRoundsToNearestEven)
{
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const std::vector<Case> cases = {
        {0.0f, 0x0000},          {-0.0f, 0x8000},
        {1.0f, 0x3C00},          {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},      {65520.0f, 0x7C00},  // halfway to the next: rounds to infinity
        {2049.0f, 0x6800},       {2051.0f, 0x6802},  // ties to even
        {5.9604645e-8f, 0x0001}, {2.9802322e-8f, 0x0000},  // the smallest subnormal; half of it goes to zero
        {1e-10f, 0x0000},        {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(floatToHalf(c.value), c.bits);
        EXPECT_EQ(floatToHalf(halfToFloat(c.bits)), c.bits);  // back and forth is stable
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
    EXPECT_EQ(halfToFloat(0x0001), 5.9604645e-8f);
    EXPECT_EQ(halfToFloat(0x3555), 0.33325195f);
}

TEST(MLMultiArray, ElementsFollowSignedStridesAndOffsets)
{
    std::vector<float> storage = {0, 1, 2, 3, 4, 5};
    // Rows read from last to first, columns in order.
    const auto reversed = MLMultiArray::wrap(storage.data() + 4, {3, 2}, Type::float32, {-2, 1}, {});
    ASSERT_TRUE(reversed);
    EXPECT_EQ(valuesOf(**reversed), (std::vector<double>{4, 5, 2, 3, 0, 1}));
    EXPECT_FALSE((*reversed)->isContiguous());
    EXPECT_TRUE((*reversed)->hasNegativeStrides());
    EXPECT_EQ((*reversed)->byteLength(), 24u);

    EXPECT_EQ(MLMultiArray::wrap(storage.data(), {2, 3}, Type::float32, {3}, {}).error().kind,
              MLModelError::Kind::invalidArray);
    EXPECT_EQ(MLMultiArray::wrap(storage.data(), {-1}, Type::float32, {1}, {}).error().kind,
              MLModelError::Kind::invalidArray);

    bool freed = false;
    {
        auto owned = MLMultiArray::wrap(storage.data(), {6}, Type::float32, {1}, [&](void*) { freed = true; });
        ASSERT_TRUE(owned);
    }
    EXPECT_TRUE(freed);
}

TEST(MLMultiArray, ResetAndCopyTakeTheFastPathOnlyOnDenseArrays)
{
    // Dense: one fill; the aligned array's row fillers must stay untouched by an element fill.
    const auto dense = MLMultiArray::make({2, 3}, Type::int32);
    ASSERT_TRUE(dense);
    (*dense)->resetData(7.9);
    EXPECT_EQ(valuesOf(**dense), std::vector<double>(6, 7.0));

    const auto padded = aligned({2, 3});
    (*padded).resetData(1.5);
    EXPECT_EQ(valuesOf(*padded), std::vector<double>(6, 1.5));
    const auto* raw = static_cast<const float*>(padded->dataPointer());
    EXPECT_EQ(raw[3], 0.0f);  // a filler of the first row
    EXPECT_EQ(raw[16], 1.5f);

    const auto halves = MLMultiArray::make({4}, Type::float16);
    (*halves)->resetData(1.0);
    EXPECT_EQ(valuesOf(**halves), std::vector<double>(4, 1.0));
    (*halves)->resetData(0.0);
    EXPECT_EQ(valuesOf(**halves), std::vector<double>(4, 0.0));

    // Same layout: a block copy; other strides: element by element in row-major order.
    const auto source = aligned({2, 3});
    fillCounting(*source);
    const auto sameLayout = aligned({2, 3});
    sameLayout->copyData(*source);
    EXPECT_EQ(valuesOf(*sameLayout), valuesOf(*source));
    const auto denseCopy = MLMultiArray::make({2, 3}, Type::float64);
    (*denseCopy)->copyData(*source);
    EXPECT_EQ(valuesOf(**denseCopy), (std::vector<double>{0, 1, 2, 3, 4, 5}));

    source->prefetchToNeuralEngine();  // reads two elements; nothing to observe but that it is safe
    (*MLMultiArray::make({0}, Type::float32))->prefetchToNeuralEngine();
}

TEST(ANEMemoryUtils, StridesPadTheInnermostRowTo16)
{
    struct Case {
        Shape shape;
        Shape strides;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{5}, {1}},
        {{1, 80, 3001}, {240640, 3008, 1}},
        {{2, 3, 17}, {96, 32, 1}},
        {{4, 32}, {32, 1}},
        {{2, 1, 1, 3}, {16, 16, 16, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
    }
}

TEST(ANEMemoryUtils, AlignedArraysAreZeroedAndRoundedUpTo64Bytes)
{
    EXPECT_EQ(ANEMemoryUtils::alignedAllocationSize({}, Type::float32), 64u);
    EXPECT_EQ(ANEMemoryUtils::alignedAllocationSize({1, 1, 3001}, Type::float32), 12032u);
    EXPECT_EQ(ANEMemoryUtils::alignedAllocationSize({3}, Type::float16), 64u);

    const auto array = ANEMemoryUtils::createAlignedArray({1, 1, 3001}, Type::float32, true);
    ASSERT_TRUE(array);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>((*array)->dataPointer()) % 64, 0u);
    const auto* bytes = static_cast<const unsigned char*>((*array)->dataPointer());
    EXPECT_TRUE(std::all_of(bytes, bytes + 12032, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(ANEMemoryUtils::createAlignedArray({2, -3}, Type::float32, true).error(), ANEMemoryError::invalidShape);
}

TEST(ANEMemoryUtils, ViewsStayInsideTheirSource)
{
    const auto source = aligned({4, 16});  // a span of 64 elements
    fillCounting(*source);
    const auto fits = ANEMemoryUtils::createZeroCopyView(source, 48, {1, 16});
    ASSERT_TRUE(fits);
    EXPECT_EQ((**fits)[0], 48.0);
    EXPECT_EQ(ANEMemoryUtils::createZeroCopyView(source, 49, {1, 16}).error(), ANEMemoryError::invalidShape);

    ANEMemoryOptimizer optimizer;
    EXPECT_TRUE(optimizer.createZeroCopyView(source, {1, 16}, 48));
    EXPECT_EQ(optimizer.createZeroCopyView(source, {1, 16}, 49).error().kind, DiarizerError::Kind::invalidArrayBounds);

    // The view shares the source's memory and keeps it alive.
    const auto view = *ANEMemoryUtils::createZeroCopyView(source, 16, {16}, Shape{1});
    view->setValue(0, -1.0);
    EXPECT_EQ((*source)[16], -1.0);
}

TEST(ANEMemoryUtils, HalfPrecisionCopiesAndStrideAwareCopies)
{
    const auto source = aligned({2, 3});
    for (int i = 0; i < 6; ++i) source->setValue(i, i / 3.0);
    const auto halves = ANEMemoryUtils::convertToFloat16(*source);
    ASSERT_TRUE(halves);
    EXPECT_EQ((*halves)->dataType(), Type::float16);
    for (int i = 0; i < 6; ++i) EXPECT_EQ((**halves)[i], halfToFloat(floatToHalf(static_cast<float>(i / 3.0))));
    EXPECT_EQ(ANEMemoryUtils::convertToFloat16(**halves).error(), ANEMemoryError::unsupportedDataType);

    // Padded rows into dense rows and back.
    fillCounting(*source);
    const auto dense = *MLMultiArray::make({2, 3}, Type::float32);
    ANEMemoryUtils::strideAwareCopy(*source, *dense);
    EXPECT_EQ(valuesOf(*dense), (std::vector<double>{0, 1, 2, 3, 4, 5}));
    const auto back = aligned({2, 3});
    ANEMemoryUtils::strideAwareCopy(*dense, *back);
    EXPECT_EQ(valuesOf(*back), valuesOf(*dense));
    const auto cube = aligned({2, 2, 3});
    const auto denseCube = *MLMultiArray::make({2, 2, 3}, Type::float32);
    fillCounting(*denseCube);
    ANEMemoryUtils::strideAwareCopy(*denseCube, *cube);
    EXPECT_EQ(valuesOf(*cube), valuesOf(*denseCube));
}

TEST(ANEMemoryOptimizer, PooledBuffersAreSharedByKeyShapeAndType)
{
    ANEMemoryOptimizer optimizer;
    const auto first = optimizer.getPooledBuffer("frames", {1, 16}, Type::float32);
    ASSERT_TRUE(first);
    (*first)->setValue(3, 42.0);
    const auto again = optimizer.getPooledBuffer("frames", {1, 16}, Type::float32);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ((**again)[3], 42.0);  // not cleared between users

    const auto reshaped = optimizer.getPooledBuffer("frames", {1, 32}, Type::float32);
    EXPECT_NE(*reshaped, *first);
    EXPECT_EQ((**reshaped)[3], 0.0);
    const auto retyped = optimizer.getPooledBuffer("frames", {1, 32}, Type::float16);
    EXPECT_NE(*retyped, *reshaped);
    EXPECT_EQ(optimizer.pooledBufferCount(), 1u);

    ASSERT_TRUE(optimizer.initializePooledBuffer("frames", {1, 32}, Type::float16));
    EXPECT_NE(*optimizer.getPooledBuffer("frames", {1, 32}, Type::float16), *retyped);
    optimizer.clearBufferPool();
    EXPECT_EQ(optimizer.pooledBufferCount(), 0u);
    EXPECT_EQ((**retyped)[0], 0.0);  // still valid for its holder
    EXPECT_EQ(optimizer.createAlignedArray({-1}, Type::float32).error().kind,
              DiarizerError::Kind::memoryAllocationFailed);
}

TEST(ANEMemoryOptimizer, OptimizedCopyFillsFromAnOffsetAndPads)
{
    ANEMemoryOptimizer optimizer;
    const std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const auto target = *MLMultiArray::make({16}, Type::float32);
    target->resetData(-1.0);
    optimizer.optimizedCopy(values, *target, 4, true);
    EXPECT_EQ(valuesOf(*target), (std::vector<double>{-1, -1, -1, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));

    target->resetData(-1.0);
    optimizer.optimizedCopy(values, *target, 12, false);  // only four fit
    EXPECT_EQ(valuesOf(*target), (std::vector<double>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 3, 4}));

    const std::vector<double> doubles = {0.5, 1.5};  // any other collection
    optimizer.optimizedCopy(doubles, *target, 0, false);
    EXPECT_EQ((*target)[1], 1.5);

    const auto halves = *MLMultiArray::make({16}, Type::float16);
    optimizer.optimizedCopy(values, *halves, 4, true);
    EXPECT_EQ(valuesOf(*halves), std::vector<double>(16, 0.0));
}

TEST(MLArrayCache, ReusesArraysWithinItsBudget)
{
    MLArrayCache cache;
    const auto taken = cache.getArray({1, 8}, Type::float32);
    ASSERT_TRUE(taken);
    EXPECT_EQ(cache.keyCount(), 0u);  // a new array is not recorded
    (*taken)->setValue(0, 9.0);
    cache.returnArray(*taken);
    const auto reused = cache.getArray({1, 8}, Type::float32);
    EXPECT_EQ(*reused, *taken);
    EXPECT_EQ((**reused)[0], 9.0);  // not cleared
    EXPECT_EQ(cache.freeCount({1, 8}, Type::float32), 0u);

    // With three keys, each holds at most 100 / 3 = 33.
    cache.returnArray(aligned({2}));
    cache.returnArray(aligned({3}));
    for (int i = 0; i < 40; ++i) cache.returnArray(aligned({1, 8}));
    EXPECT_EQ(cache.keyCount(), 3u);
    EXPECT_EQ(cache.freeCount({1, 8}, Type::float32), 33u);
}

TEST(MLArrayCache, PrewarmSharesTheBudgetUpToFivePerShape)
{
    struct Case {
        std::size_t entries;
        std::size_t perEntry;
    };
    for (const Case& c : {Case{1, 5}, Case{30, 3}, Case{101, 0}}) {
        SCOPED_TRACE(c.entries);
        MLArrayCache cache;
        std::vector<std::pair<Shape, Type>> shapes;
        for (std::size_t i = 0; i < c.entries; ++i)
            shapes.push_back({{1, static_cast<std::int64_t>(i + 1)}, Type::float32});
        cache.prewarm(shapes);
        EXPECT_EQ(cache.keyCount(), c.entries);
        EXPECT_EQ(cache.freeCount({1, 1}, Type::float32), c.perEntry);
    }
    MLArrayCache cache;
    cache.prewarm({{{1, 4}, Type::float32}, {{-1}, Type::float32}, {{2}, Type::int32}});
    EXPECT_EQ(cache.keyCount(), 2u);  // the impossible shape is skipped
    EXPECT_EQ(cache.freeCount({2}, Type::int32), 5u);
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}

TEST(ZeroCopyFeatureProvider, ServesAndChainsArraysWithoutCopies)
{
    const auto audio = aligned({1, 16});
    ZeroCopyFeatureProvider::Features features;
    features.emplace("audio", MLFeatureValue::fromMultiArray(audio));
    const ZeroCopyFeatureProvider provider(features);
    EXPECT_EQ(provider.featureNames(), std::set<std::string>{"audio"});
    EXPECT_EQ(provider.featureValue("audio")->multiArrayValue(), audio);
    EXPECT_FALSE(provider.featureValue("mask"));

    const auto chained = ZeroCopyFeatureProvider::chain(provider, "audio", "encoder_input");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), std::set<std::string>{"encoder_input"});
    EXPECT_EQ(chained->featureValue("encoder_input")->multiArrayValue(), audio);
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(provider, "missing", "x"));

    ZeroCopyFeatureProvider::Features extra;
    extra.emplace("encoder_input", MLFeatureValue::fromInt64(1));
    extra.emplace("speakers", MLFeatureValue::fromInt64(2));
    const auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(provider, "audio", "encoder_input", extra);
    ASSERT_TRUE(diarizer);
    EXPECT_EQ(diarizer->featureNames(), (std::set<std::string>{"encoder_input", "speakers"}));
    EXPECT_EQ(diarizer->featureValue("encoder_input")->multiArrayValue(), audio);  // replaced the entry

    const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({aligned({4}), aligned({4}), aligned({4})},
                                                                      {aligned({4}), aligned({4})});
    ASSERT_EQ(batch.size(), 2u);
    for (const auto& pair : batch) EXPECT_EQ(pair->featureNames(), (std::set<std::string>{"mask", "waveform"}));
}

TEST(DiarizerError, Sentences)
{
    using Kind = DiarizerError::Kind;
    EXPECT_EQ(DiarizerError::processingFailed("").userMessage(), "Processing failed: ");
    EXPECT_EQ(DiarizerError::of(Kind::memoryAllocationFailed).userMessage(), "Failed to allocate ANE-aligned memory.");
    EXPECT_EQ(DiarizerError::of(Kind::invalidArrayBounds).userMessage(), "Array bounds exceeded for zero-copy view.");
    EXPECT_EQ(DiarizerError::of(Kind::notInitialized).userMessage(),
              "Diarization system not initialized. Call initialize() first.");
}

}  // namespace
}  // namespace vocalbrook
