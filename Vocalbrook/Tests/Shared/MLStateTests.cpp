#include <Vocalbrook/Shared/MLModel.h>

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace vocalbrook::state_tests {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeCompiledModel;

// total ← total + x; y is the new total.
constexpr std::string_view accumulatorGraph = R"(
acc (float[1,4] x, float[1,4] total_in) => (float[1,4] y, float[1,4] total_out) {
    total_out = Add (total_in, x)
    y = Identity (total_out)
}
)";

constexpr std::string_view accumulatorDescription = R"({
  "inputs": [{"name": "x", "dataType": "float32", "shape": [1, 4]}],
  "outputs": [{"name": "y", "dataType": "float32", "shape": [1, 4]}],
  "states": [{"name": "total", "dataType": "float32", "shape": [1, 4], "input": "total_in", "output": "total_out"}]
})";

// A cache of 8 positions of 2 values: the graph gives the new rows and the sum of the cache it
// was given, so a prediction shows what the state held before it.
constexpr std::string_view cacheGraph = R"(
cache (float[1,N,2] rows, float[1] position, float16[1,8,2] k_cache_in) => (float[1,N,2] k_new, float seen) {
    wide = Cast <to = 1> (k_cache_in)
    seen = ReduceSum <keepdims = 0> (wide)
    k_new = Identity (rows)
}
)";

std::string cacheDescription(std::string_view offsetInput)
{
    return std::string(R"({
  "inputs": [{"name": "rows", "dataType": "float32", "shape": [1, -1, 2]},
             {"name": "position", "dataType": "float32", "shape": [1]},
             {"name": "cur_len", "dataType": "int32", "shape": [1], "optional": true}],
  "outputs": [{"name": "seen", "dataType": "float32", "shape": [1]}],
  "states": [{"name": "k_cache0", "dataType": "float16", "shape": [1, 8, 2], "input": "k_cache_in",
              "output": "k_new", "offsetInput": ")")
        + std::string(offsetInput) + R"(", "axis": 1}]
})";
}

MLMultiArray::Pointer arrayOf(const std::vector<std::int64_t>& shape, const std::vector<double>& values,
                              MLMultiArrayDataType type = MLMultiArrayDataType::float32)
{
    auto array = MLMultiArray::make(shape, type);
    EXPECT_TRUE(array);
    for (std::size_t i = 0; i < values.size(); ++i) (*array)->setValue(static_cast<std::int64_t>(i), values[i]);
    return *array;
}

MLDictionaryFeatureProvider inputOf(std::vector<std::pair<std::string, MLMultiArray::Pointer>> arrays)
{
    std::map<std::string, MLFeatureValue, std::less<>> features;
    for (auto& [name, array] : arrays) features.emplace(std::move(name), MLFeatureValue::fromMultiArray(std::move(array)));
    return MLDictionaryFeatureProvider(std::move(features));
}

std::vector<double> valuesOf(const MLMultiArray& array)
{
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array[i]);
    return values;
}

std::vector<double> bufferOf(MLState& state, std::string_view name)
{
    std::vector<double> values;
    EXPECT_TRUE(state.withMultiArray(name, [&](MLMultiArray& array) { values = valuesOf(array); }));
    return values;
}

double firstOf(const MLFeatureProvider& output, std::string_view name)
{
    const auto value = output.featureValue(name);
    return value && value->multiArrayValue() ? (*value->multiArrayValue())[0] : std::nan("");
}

class MLStateTest : public ::testing::Test {
protected:
    std::shared_ptr<MLModel> load(std::string_view graph, std::string_view description, std::string_view name,
                                  const MLModelConfiguration& configuration = {})
    {
        auto model = MLModel::load(writeCompiledModel(m_folder.path(), name, graph, description), configuration);
        EXPECT_TRUE(model) << (model ? "" : model.error().userMessage());
        return model ? *model : nullptr;
    }

    // prefill: the conditioning rows become cache rows; generate: one row of ones, and the sum of
    // the cache it read. Both in one folder, one state layout.
    fs::path writeTwoFunctionModel(std::string_view defaultFunction = "")
    {
        const fs::path prefill = writeCompiledModel(m_folder.path(), "p.mlmodelc", R"(
prefill (float[1,N,2] conditioning, float[1] position, float16[1,4,2] cache_in) => (float[1,N,2] cache_new) {
    cache_new = Identity (conditioning)
}
)", R"({"inputs": [{"name": "x"}]})");
        const fs::path generate = writeCompiledModel(m_folder.path(), "g.mlmodelc", R"(
generate (float[1] position, float16[1,4,2] cache_in) => (float[1,1,2] cache_new, float total) {
    wide = Cast <to = 1> (cache_in)
    total = ReduceSum <keepdims = 0> (wide)
    cache_new = Constant <value = float[1,1,2] {1, 1}> ()
}
)", R"({"inputs": [{"name": "x"}]})");
        const fs::path folder = m_folder / "pocket_state.mlmodelc";
        fs::create_directories(folder);
        fs::copy_file(prefill / MLModel::programFileName, folder / "prefill.onnx");
        fs::copy_file(generate / MLModel::programFileName, folder / "generate.onnx");
        std::string description = R"({
  "states": [{"name": "k_cache0", "dataType": "float16", "shape": [1, 4, 2], "input": "cache_in",
              "output": "cache_new", "offsetInput": "position", "axis": 1}],
  "functions": [
    {"name": "prefill", "program": "prefill.onnx",
     "inputs": [{"name": "conditioning", "dataType": "float32", "shape": [1, -1, 2]},
                {"name": "position", "dataType": "float32", "shape": [1]}]},
    {"name": "generate", "program": "generate.onnx",
     "inputs": [{"name": "position", "dataType": "float32", "shape": [1]}],
     "outputs": [{"name": "total", "dataType": "float32", "shape": [1]}]}])";
        if (!defaultFunction.empty()) description += R"(, "defaultFunction": ")" + std::string(defaultFunction) + "\"";
        std::ofstream(folder / MLModel::descriptionFileName) << description << "}";
        return folder;
    }

    TemporaryFolder m_folder;
};

TEST_F(MLStateTest, WholeBufferUpdatesCarryOverAndStatesStaySeparate)
{
    const auto model = load(accumulatorGraph, accumulatorDescription, "Acc.mlmodelc");
    ASSERT_TRUE(model);
    auto first = model->makeState();
    auto second = model->makeState();
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)->bufferNames(), std::vector<std::string>{"total"});

    const auto input = inputOf({{"x", arrayOf({1, 4}, {1, 2, 3, 4})}});
    for (int step = 1; step <= 3; ++step) {
        const auto output = model->prediction(input, **first);
        ASSERT_TRUE(output) << output.error().userMessage();
        EXPECT_EQ(firstOf(**output, "y"), step);
        EXPECT_FALSE((*output)->featureValue("total_out")) << "the update is the state's, not an output";
    }
    EXPECT_EQ(bufferOf(**first, "total"), (std::vector<double>{3, 6, 9, 12}));
    EXPECT_EQ(bufferOf(**second, "total"), (std::vector<double>{0, 0, 0, 0}));

    // What a caller writes into the buffer is what the next prediction reads.
    ASSERT_TRUE((*first)->withMultiArray("total", [](MLMultiArray& array) { array.resetData(10); }));
    const auto output = model->prediction(input, **first);
    ASSERT_TRUE(output);
    EXPECT_EQ(firstOf(**output, "y"), 11);
    EXPECT_FALSE((*first)->withMultiArray("nothing", [](MLMultiArray&) { }));
}

TEST_F(MLStateTest, StatefulPredictionsRefuseAMissingOrForeignState)
{
    const auto model = load(accumulatorGraph, accumulatorDescription, "Acc.mlmodelc");
    const auto other = load(cacheGraph, cacheDescription("position"), "Cache.mlmodelc");
    ASSERT_TRUE(model && other);
    const auto input = inputOf({{"x", arrayOf({1, 4}, {1, 2, 3, 4})}});
    EXPECT_EQ(model->prediction(input).error().kind, MLModelError::Kind::missingInput);
    auto foreign = other->makeState();
    ASSERT_TRUE(foreign);
    EXPECT_EQ(model->prediction(input, **foreign).error().kind, MLModelError::Kind::inputMismatch);
    // A binding has no state to pass: refused rather than run without one.
    EXPECT_EQ(model->bind({"x"}, {"y"}).error().kind, MLModelError::Kind::invalidDescription);

    const auto stateless = MLModel::load(writeCompiledModel(m_folder.path(), "Plain.mlmodelc",
                                                            "plain (float[2] x) => (float[2] y) { y = Neg (x) }",
                                                            R"({"inputs": [{"name": "x"}]})"));
    ASSERT_TRUE(stateless);
    EXPECT_EQ((*stateless)->makeState().error().kind, MLModelError::Kind::invalidDescription);
}

// New rows land at the offset the named input gives, float position or integer length alike,
// in place: the buffer is never swapped or copied whole.
TEST_F(MLStateTest, OffsetUpdatesWriteOnlyTheNewPositions)
{
    for (const std::string offsetInput : {"position", "cur_len"}) {
        SCOPED_TRACE(offsetInput);
        const auto model = load(cacheGraph, cacheDescription(offsetInput), offsetInput + ".mlmodelc");
        ASSERT_TRUE(model);
        auto state = model->makeState();
        ASSERT_TRUE(state);
        void* before = nullptr;
        ASSERT_TRUE((*state)->withMultiArray("k_cache0", [&](MLMultiArray& array) { before = array.dataPointer(); }));

        const auto step = [&](double at, std::vector<double> rows) {
            const auto count = static_cast<std::int64_t>(rows.size() / 2);
            return model->prediction(inputOf({{"rows", arrayOf({1, count, 2}, rows)},
                                              {"position", arrayOf({1}, {at})},
                                              {"cur_len", arrayOf({1}, {at}, MLMultiArrayDataType::int32)}}),
                                     **state);
        };
        const auto first = step(0, {1, 2, 3, 4, 5, 6});
        ASSERT_TRUE(first) << first.error().userMessage();
        EXPECT_EQ(firstOf(**first, "seen"), 0);
        const auto second = step(3, {0.5, 0.25, 7, 8});
        ASSERT_TRUE(second) << second.error().userMessage();
        EXPECT_EQ(firstOf(**second, "seen"), 21) << "the second step reads what the first wrote";
        const std::vector<double> expected{1, 2, 3, 4, 5, 6, 0.5, 0.25, 7, 8, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(bufferOf(**state, "k_cache0"), expected);
        void* after = nullptr;
        ASSERT_TRUE((*state)->withMultiArray("k_cache0", [&](MLMultiArray& array) { after = array.dataPointer(); }));
        EXPECT_EQ(before, after);

        // Past the end, or no position at all: refused, and the state keeps what it held.
        const auto overflow = step(7, {1, 1, 1, 1});
        ASSERT_FALSE(overflow);
        EXPECT_EQ(overflow.error().kind, MLModelError::Kind::predictionFailed);
        EXPECT_EQ(overflow.error().detail, "k_cache0: 2 positions at 7 exceed its 8");
        EXPECT_TRUE(step(6, {9, 9, 9, 9}));
        EXPECT_EQ(bufferOf(**state, "k_cache0")[12], 9);
        if (offsetInput == "position") {
            for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 2.5}) {
                const auto refused = step(bad, {4, 4});
                ASSERT_FALSE(refused) << bad;
                EXPECT_EQ(refused.error().kind, MLModelError::Kind::predictionFailed) << bad;
            }
            EXPECT_EQ(bufferOf(**state, "k_cache0")[4], 5);
        }
    }
}

// A decoder's step as engines run it: the same token and position arrays refilled every step,
// one row per head at the position, and the step's output written into the caller's backing.
// The runtime's tensors and the arrays the rows land in are kept from step to step; what the
// model reads must still be what the arrays and buffers hold now.
TEST_F(MLStateTest, RepeatedStepsReadTheArraysAsTheyAreNow)
{
    const auto model = load(R"(
step (float[1] token, float[1] position, float16[1,2,6,3] cache_in) => (float[2] out, float16[1,2,1,3] cache_new) {
    wide = Cast <to = 1> (cache_in)
    seen = ReduceSum <keepdims = 0> (wide)
    one = Constant <value = int64[1] {1}> ()
    seen1 = Reshape (seen, one)
    out = Concat <axis = 0> (seen1, token)
    half = Cast <to = 10> (token)
    row_shape = Constant <value = int64[4] {1, 2, 1, 3}> ()
    cache_new = Expand (half, row_shape)
}
)",
                            R"({
  "inputs": [{"name": "token", "dataType": "float32", "shape": [1]},
             {"name": "position", "dataType": "float32", "shape": [1]}],
  "outputs": [{"name": "out", "dataType": "float32", "shape": [2]}],
  "states": [{"name": "k", "dataType": "float16", "shape": [1, 2, 6, 3], "input": "cache_in",
              "output": "cache_new", "offsetInput": "position", "axis": 2}]})",
                            "Step.mlmodelc");
    ASSERT_TRUE(model);
    auto state = model->makeState();
    ASSERT_TRUE(state);
    const auto token = arrayOf({1}, {0});
    const auto position = arrayOf({1}, {0});
    const auto otherToken = arrayOf({1}, {0});
    MLPredictionOptions options;
    const auto out = arrayOf({2}, {-1, -1});
    options.outputBackings.emplace("out", out);

    struct Step {
        MLMultiArray::Pointer token;
        double value;
        double at;
        bool accepted;
        double seen;  // the sum of the cache before the step
    };
    // Each accepted token fills 2 heads × 3 values at its position.
    const std::vector<Step> steps = {
        {token, 1, 0, true, 0},       {token, 2, 1, true, 6},       {token, 3, 2, true, 18},
        {otherToken, 4, 3, true, 36}, {token, 9, 6, false, 0},      {token, 5, 5, true, 60},
        {otherToken, 6, 4, true, 90},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        step.token->setValue(0, step.value);
        position->setValue(0, step.at);
        const auto output = model->prediction(inputOf({{"token", step.token}, {"position", position}}), **state, options);
        if (!step.accepted) {
            ASSERT_FALSE(output);
            EXPECT_EQ(output.error().detail, "k: 1 positions at 6 exceed its 6");
            continue;
        }
        ASSERT_TRUE(output) << output.error().userMessage();
        const auto value = (*output)->featureValue("out");
        ASSERT_TRUE(value && value->multiArrayValue());
        EXPECT_EQ(value->multiArrayValue(), out) << "the output is the caller's backing";
        EXPECT_EQ(valuesOf(*out), (std::vector<double>{step.seen, step.value}));
    }
    std::vector<double> head;
    for (const double value : {1, 2, 3, 4, 6, 5}) head.insert(head.end(), 3, value);
    std::vector<double> expected = head;
    expected.insert(expected.end(), head.begin(), head.end());
    EXPECT_EQ(bufferOf(**state, "k"), expected) << "the refused step left no row behind";

    // A fresh state reads its own zeroed buffers, not the first state's.
    auto fresh = model->makeState();
    ASSERT_TRUE(fresh);
    token->setValue(0, 7);
    position->setValue(0, 0);
    const auto first = model->prediction(inputOf({{"token", token}, {"position", position}}), **fresh);
    ASSERT_TRUE(first) << first.error().userMessage();
    EXPECT_EQ(valuesOf(*(*first)->featureValue("out")->multiArrayValue()), (std::vector<double>{0, 7}));
    EXPECT_EQ(bufferOf(**state, "k"), expected);
}

TEST_F(MLStateTest, TwoFunctionsOfOneFolderShareOneState)
{
    const fs::path folder = writeTwoFunctionModel();
    MLModelConfiguration generateConfiguration;
    generateConfiguration.functionName = "generate";
    MLModelConfiguration prefillConfiguration;
    prefillConfiguration.functionName = "prefill";
    const auto generate = MLModel::load(folder, generateConfiguration);
    const auto prefill = MLModel::load(folder, prefillConfiguration);
    ASSERT_TRUE(generate) << generate.error().userMessage();
    ASSERT_TRUE(prefill) << prefill.error().userMessage();
    EXPECT_EQ((*generate)->modelDescription().inputs.size(), 1U);
    EXPECT_EQ((*prefill)->modelDescription().inputs.at(0).name, "conditioning");

    auto state = (*generate)->makeState();
    ASSERT_TRUE(state);
    const auto filled = (*prefill)->prediction(
        inputOf({{"conditioning", arrayOf({1, 2, 2}, {1, 2, 3, 4})}, {"position", arrayOf({1}, {0})}}), **state);
    ASSERT_TRUE(filled) << filled.error().userMessage();
    for (const auto& [position, total] : std::vector<std::pair<double, double>>{{2, 10}, {3, 12}}) {
        const auto frame = (*generate)->prediction(inputOf({{"position", arrayOf({1}, {position})}}), **state);
        ASSERT_TRUE(frame) << frame.error().userMessage();
        EXPECT_EQ(firstOf(**frame, "total"), total);
    }
    EXPECT_EQ(bufferOf(**state, "k_cache0"), (std::vector<double>{1, 2, 3, 4, 1, 1, 1, 1}));
    // Full: generating a fifth position is refused.
    EXPECT_FALSE((*generate)->prediction(inputOf({{"position", arrayOf({1}, {4})}}), **state));
}

TEST_F(MLStateTest, FunctionChoice)
{
    struct Case {
        std::string defaultFunction;
        std::string asked;
        std::string inputLoaded;  // empty: refused, with `detail`
        std::string detail;
    };
    const std::vector<Case> cases{
        {"", "", "", "the model holds several functions; name one of prefill, generate"},
        {"", "decode", "", "the model has no function decode"},
        {"generate", "", "position", ""},
        {"generate", "prefill", "conditioning", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defaultFunction + "/" + c.asked);
        const fs::path folder = writeTwoFunctionModel(c.defaultFunction);
        MLModelConfiguration configuration;
        configuration.functionName = c.asked;
        const auto model = MLModel::load(folder, configuration);
        if (c.inputLoaded.empty()) {
            ASSERT_FALSE(model);
            EXPECT_EQ(model.error().detail, c.detail);
        } else {
            ASSERT_TRUE(model) << model.error().userMessage();
            EXPECT_EQ((*model)->modelDescription().inputs.at(0).name, c.inputLoaded);
        }
        fs::remove_all(folder);
    }
    // A folder of one graph has no functions to pick from.
    MLModelConfiguration named;
    named.functionName = "generate";
    EXPECT_FALSE(MLModel::load(writeCompiledModel(m_folder.path(), "Acc.mlmodelc", accumulatorGraph,
                                                  accumulatorDescription),
                               named));
}

TEST(MLStateDescription, ParsesSerialisesAndRefusesBadStates)
{
    const std::string good = R"({"inputs": [{"name": "position", "dataType": "float32", "shape": [1]}],
  "states": [{"name": "k", "dataType": "float16", "shape": [1, 512, 16, 64], "input": "k_in", "output": "k_out",
              "offsetInput": "position", "axis": 1},
             {"name": "v", "dataType": "float32", "shape": [3], "input": "v_in", "output": "v_out"}],
  "graphNames": {"k_in": "k_cache_0"}})";
    const auto parsed = MLModelDescription::parse(good);
    ASSERT_TRUE(parsed) << parsed.error().detail;
    ASSERT_EQ(parsed->states.size(), 2U);
    EXPECT_EQ(parsed->states[0].axis, 1);
    EXPECT_EQ(parsed->states[0].offsetInput, "position");
    EXPECT_TRUE(parsed->states[1].offsetInput.empty());
    EXPECT_EQ(MLModelDescription::parse(parsed->serialized()), parsed);

    const std::string input = R"("inputs": [{"name": "position"}, {"name": "x"}])";
    const auto withState = [&](std::string state) {
        return "{" + input + R"(, "states": [)" + state + "]}";
    };
    for (const std::string& bad : {
             withState(R"({"name": "k", "shape": [2], "input": "a", "output": "b"})"),  // no type
             withState(R"({"name": "k", "dataType": "float16", "input": "a", "output": "b"})"),  // no shape
             withState(R"({"name": "k", "dataType": "float16", "shape": [-1], "input": "a", "output": "b"})"),
             withState(R"({"name": "k", "dataType": "float16", "shape": [2], "output": "b"})"),
             withState(R"({"name": "k", "dataType": "float16", "shape": [2], "input": "x", "output": "b"})"),
             withState(R"({"name": "k", "dataType": "float16", "shape": [2], "input": "a", "output": "b",
                           "offsetInput": "position", "axis": 1})"),
             withState(R"({"name": "k", "dataType": "float16", "shape": [2], "input": "a", "output": "b",
                           "offsetInput": "length"})"),
             withState(R"({"name": "k", "dataType": "float16", "shape": [2], "input": "a", "output": "b"},
                          {"name": "k", "dataType": "float16", "shape": [2], "input": "c", "output": "d"})"),
             std::string(R"({"functions": [{"name": "f", "program": "../f.onnx", "inputs": [{"name": "x"}]}]})"),
             std::string(R"({"functions": [{"name": "f", "program": "f.onnx"}]})"),
             std::string(R"({"functions": [{"name": "f", "program": "f.onnx", "inputs": [{"name": "x"}]}],
                             "defaultFunction": "g"})"),
         }) {
        EXPECT_FALSE(MLModelDescription::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace vocalbrook::state_tests
