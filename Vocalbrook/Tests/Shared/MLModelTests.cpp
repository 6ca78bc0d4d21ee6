#include <Vocalbrook/Shared/ANEMemoryUtils.h>
#include <Vocalbrook/Shared/AudioMelSpectrogram.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/MLModelConfigurationUtils.h>

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeCompiledModel;
using testing::writeFloats;

// y = 2x + 1 over a [2, 3] float input.
constexpr std::string_view affineGraph = R"(
affine (float[2,3] x) => (float[2,3] y) {
    two = Constant <value = float {2}> ()
    one = Constant <value = float {1}> ()
    doubled = Mul (x, two)
    y = Add (doubled, one)
}
)";

constexpr std::string_view affineDescription = R"({
  "inputs": [{"name": "x", "type": "multiArray", "dataType": "float32", "shape": [2, 3]}],
  "outputs": [{"name": "y", "type": "multiArray", "dataType": "float32", "shape": [2, 3]}],
  "metadata": {"author": "tests"}
})";

// The same arithmetic over any shape.
constexpr std::string_view openAffineGraph = R"(
affine (float[N,M] x) => (float[N,M] y) {
    two = Constant <value = float {2}> ()
    one = Constant <value = float {1}> ()
    doubled = Mul (x, two)
    y = Add (doubled, one)
}
)";

MLMultiArray::Pointer arrayOf(const std::vector<std::int64_t>& shape, const std::vector<double>& values,
                              MLMultiArrayDataType type = MLMultiArrayDataType::float32)
{
    auto array = MLMultiArray::make(shape, type);
    EXPECT_TRUE(array);
    for (std::size_t i = 0; i < values.size(); ++i) (*array)->setValue(static_cast<std::int64_t>(i), values[i]);
    return *array;
}

std::vector<double> valuesOf(const MLMultiArray& array)
{
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array[i]);
    return values;
}

MLDictionaryFeatureProvider inputOf(std::vector<std::pair<std::string, MLMultiArray::Pointer>> arrays)
{
    std::map<std::string, MLFeatureValue, std::less<>> features;
    for (auto& [name, array] : arrays) features.emplace(std::move(name), MLFeatureValue::fromMultiArray(std::move(array)));
    return MLDictionaryFeatureProvider(std::move(features));
}

MLDictionaryFeatureProvider inputOf(std::string name, MLMultiArray::Pointer array)
{
    return inputOf({{std::move(name), std::move(array)}});
}

MLMultiArray::Pointer outputOf(const MLFeatureProvider& provider, std::string_view name)
{
    const auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

class MLModelTest : public ::testing::Test {
protected:
    std::shared_ptr<MLModel> load(std::string_view graph, std::string_view description,
                                  std::string_view name = "Affine.mlmodelc")
    {
        auto model = MLModel::load(writeCompiledModel(m_folder.path(), name, graph, description));
        EXPECT_TRUE(model) << (model ? "" : model.error().userMessage());
        return model ? *model : nullptr;
    }

    std::shared_ptr<MLModel> loadBuiltin(std::string_view name, std::string_view description)
    {
        const fs::path folder = m_folder / name;
        fs::create_directories(folder);
        std::ofstream(folder / MLModel::descriptionFileName) << description;
        auto model = MLModel::load(folder);
        EXPECT_TRUE(model) << (model ? "" : model.error().userMessage());
        return model ? *model : nullptr;
    }

    TemporaryFolder m_folder;
};

TEST_F(MLModelTest, RunsAnOnnxGraphFromACompiledFolder)
{
    const auto model = load(affineGraph, affineDescription);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->modelDescription().inputs.at(0).name, "x");
    EXPECT_EQ(model->modelDescription().metadata.at("author"), "tests");
    const auto output = model->prediction(inputOf("x", arrayOf({2, 3}, {0, 1, 2, 3, 4, 5})));
    ASSERT_TRUE(output) << output.error().userMessage();
    EXPECT_EQ((*output)->featureNames(), std::set<std::string>{"y"});
    const auto y = outputOf(**output, "y");
    ASSERT_TRUE(y);
    EXPECT_EQ(y->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(y->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(valuesOf(*y), (std::vector<double>{1, 3, 5, 7, 9, 11}));
}

TEST(MLModelCompile, APackageCompilesIntoAPrivateCompiledFolder)
{
    TemporaryFolder folder;
    const auto package = writeCompiledModel(folder.path(), "Affine.mlpackage", affineGraph, affineDescription);
    const auto compiled = MLModel::compileModel(package);
    ASSERT_TRUE(compiled) << compiled.error().userMessage();
    EXPECT_EQ(compiled->filename(), "Affine.mlmodelc");
    EXPECT_EQ(fs::status(compiled->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(MLModel::load(*compiled).has_value());
    fs::remove_all(compiled->parent_path());

    fs::remove(package / MLModel::programFileName);
    const auto incomplete = MLModel::compileModel(package);
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().kind, MLModelError::Kind::modelFileMissing);
    EXPECT_EQ(MLModel::compileModel(folder / "Missing.mlpackage").error().kind, MLModelError::Kind::modelFolderMissing);
}

TEST_F(MLModelTest, InputsOfEveryLayoutReachTheGraphAsTheirValues)
{
    const auto model = load(affineGraph, affineDescription);
    ASSERT_TRUE(model);
    const std::vector<double> expected = {1, 3, 5, 7, 9, 11};

    // Rows padded to 16 elements, as the aligned arrays are.
    const auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
    ASSERT_TRUE(padded);
    for (int i = 0; i < 6; ++i) (*padded)->setValue(i, i);
    ASSERT_EQ((*padded)->strides(), (std::vector<std::int64_t>{16, 1}));

    // A view that walks its rows backwards: the runtime takes no negative strides.
    const auto storage = arrayOf({2, 3}, {3, 4, 5, 0, 1, 2});
    auto* secondRow = static_cast<float*>(storage->dataPointer()) + 3;
    const auto reversed = MLMultiArray::view(storage, secondRow, {2, 3}, MLMultiArrayDataType::float32, {-3, 1});
    ASSERT_TRUE(reversed);
    ASSERT_EQ(valuesOf(**reversed), (std::vector<double>{0, 1, 2, 3, 4, 5}));

    // Another element type than the graph's: converted on the way in, padded or not.
    const auto halves = arrayOf({2, 3}, {0, 1, 2, 3, 4, 5}, MLMultiArrayDataType::float16);
    const auto doubles = arrayOf({2, 3}, {0, 1, 2, 3, 4, 5}, MLMultiArrayDataType::float64);
    const auto paddedInts = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::int32, true);
    ASSERT_TRUE(paddedInts);
    for (int i = 0; i < 6; ++i) (*paddedInts)->setValue(i, i);

    for (const auto& [name, array] :
         {std::pair{"padded rows", *padded}, std::pair{"negative strides", *reversed}, std::pair{"float16", halves},
          std::pair{"float64", doubles}, std::pair{"padded int32", *paddedInts}}) {
        SCOPED_TRACE(name);
        const auto output = model->prediction(inputOf("x", array));
        ASSERT_TRUE(output) << output.error().userMessage();
        EXPECT_EQ(valuesOf(*outputOf(**output, "y")), expected);
    }
}

// y = x + x in each element type a graph may use, fed with arrays of each of ours; the output
// comes back in the declared type.
TEST_F(MLModelTest, EveryElementTypeOfTheGraphMeetsEveryArrayType)
{
    using Type = MLMultiArrayDataType;
    const std::vector<double> values = {0, 1, -2, 3.5, 1000};
    for (const std::string graphType : {"float16", "float", "double", "int32", "int64"}) {
        const bool integer = graphType.starts_with("int");
        const std::string folder = "Double_" + graphType + ".mlmodelc";
        const std::string graph = "twice (" + graphType + "[5] x) => (" + graphType + "[5] y) { y = Add (x, x) }";
        const auto model = load(graph, R"({"inputs": [{"name": "x", "shape": [5]}], "outputs": [{"name": "y"}]})",
                                folder);
        ASSERT_TRUE(model) << graphType;
        for (const Type arrayType : {Type::float16, Type::float32, Type::float64, Type::int32}) {
            SCOPED_TRACE(graphType + " graph, " + std::string(toString(arrayType)) + " array");
            const auto output = model->prediction(inputOf("x", arrayOf({5}, values, arrayType)));
            ASSERT_TRUE(output) << output.error().userMessage();
            const auto y = outputOf(**output, "y");
            EXPECT_EQ(y->dataType(), Type::float32);  // the description's default type
            std::vector<double> expected;
            for (const double value : values) {
                // Integers, in the array or the graph, drop the fraction.
                const bool whole = integer || arrayType == Type::int32;
                expected.push_back(2 * (whole ? std::trunc(value) : value));
            }
            EXPECT_EQ(valuesOf(*y), expected);
        }
    }
}

TEST_F(MLModelTest, NameMapAndWidthConversionsBetweenFeaturesAndGraph)
{
    // The graph speaks int64 and float16 under its own names; the features are int32 and float32.
    const auto model = load(R"(
step (int64[1,3] tokens_i64, float16[1,3] gain_h) => (int64[1,3] next_i64, float16[1,3] scaled_h) {
    one = Constant <value = int64 {1}> ()
    next_i64 = Add (tokens_i64, one)
    tokensAsHalf = Cast <to = 10> (tokens_i64)
    scaled_h = Mul (gain_h, tokensAsHalf)
}
)",
                            R"({
  "inputs": [{"name": "targets", "dataType": "int32", "shape": [1, 3]},
             {"name": "gain", "dataType": "float32", "shape": [1, 3]}],
  "outputs": [{"name": "next", "dataType": "int32"}, {"name": "scaled", "dataType": "float32"}],
  "graphNames": {"targets": "tokens_i64", "gain": "gain_h", "next": "next_i64", "scaled": "scaled_h"}})",
                            "Step.mlmodelc");
    ASSERT_TRUE(model);
    const auto output = model->prediction(
        inputOf({{"targets", arrayOf({1, 3}, {7, 0, 2147483646}, MLMultiArrayDataType::int32)},
                 {"gain", arrayOf({1, 3}, {0.1, 1.0, 1.0})}}));
    ASSERT_TRUE(output) << output.error().userMessage();
    EXPECT_EQ((*output)->featureNames(), (std::set<std::string>{"next", "scaled"}));
    const auto next = outputOf(**output, "next");
    EXPECT_EQ(next->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(valuesOf(*next), (std::vector<double>{8, 1, 2147483647}));
    const auto scaled = outputOf(**output, "scaled");
    EXPECT_EQ(scaled->dataType(), MLMultiArrayDataType::float32);
    // 0.1 went through half precision both ways; a large token saturates the half to infinity.
    EXPECT_EQ((*scaled)[0], static_cast<double>(halfToFloat(floatToHalf(halfToFloat(floatToHalf(0.1f)) * 7.0f))));
    EXPECT_EQ((*scaled)[1], 0.0);
    EXPECT_TRUE(std::isinf((*scaled)[2]));
}

TEST_F(MLModelTest, LoadFailuresNameWhatIsWrong)
{
    const fs::path good = writeCompiledModel(m_folder.path(), "Good.mlmodelc", affineGraph, affineDescription);
    const auto copyWith = [&](const char* name, std::string_view file, std::string_view content) {
        const fs::path folder = m_folder / name;
        fs::copy(good, folder);
        if (content.empty())
            fs::remove(folder / file);
        else if (!file.empty())
            std::ofstream(folder / file) << content;
        return folder;
    };
    const fs::path undeclaredInput = writeCompiledModel(
        m_folder.path(), "Undeclared.mlmodelc", "two (float[2] x, float[2] z) => (float[2] y) { y = Add (x, z) }",
        R"({"inputs": [{"name": "x"}]})");
    const fs::path externalData = writeCompiledModel(
        m_folder.path(), "External.mlmodelc", "scale (float[3] x) => (float[3] y) <float[3] w = {1, 2, 3}> { y = Mul (x, w) }",
        R"({"inputs": [{"name": "x"}]})", testing::WeightStorage::externalFile);
    fs::remove(externalData / "weights.bin");

    struct Case {
        fs::path folder;
        MLModelError::Kind kind;
    };
    const std::vector<Case> cases = {
        {m_folder / "Missing.mlmodelc", MLModelError::Kind::modelFolderMissing},
        {copyWith("NoDescription.mlmodelc", MLModel::descriptionFileName, ""), MLModelError::Kind::modelFileMissing},
        {copyWith("NoGraph.mlmodelc", MLModel::programFileName, ""), MLModelError::Kind::modelFileMissing},
        {copyWith("BadJson.mlmodelc", MLModel::descriptionFileName, "{\"inputs\": ["),
         MLModelError::Kind::invalidDescription},
        {copyWith("NoInputs.mlmodelc", MLModel::descriptionFileName, R"({"inputs": [], "outputs": []})"),
         MLModelError::Kind::invalidDescription},
        {copyWith("BadGraph.mlmodelc", MLModel::programFileName, "not an ONNX graph"), MLModelError::Kind::loadFailed},
        {copyWith("MapToNothing.mlmodelc", MLModel::descriptionFileName,
                  R"({"inputs": [{"name": "x"}], "graphNames": {"x": "input"}})"),
         MLModelError::Kind::invalidDescription},
        {copyWith("MapOfNoFeature.mlmodelc", MLModel::descriptionFileName,
                  R"({"inputs": [{"name": "x"}], "graphNames": {"audio": "x"}})"),
         MLModelError::Kind::invalidDescription},
        {copyWith("UnknownBuiltin.mlmodelc", MLModel::descriptionFileName,
                  R"({"inputs": [{"name": "x"}], "program": {"builtin": "whisper"}})"),
         MLModelError::Kind::invalidDescription},
        {undeclaredInput, MLModelError::Kind::invalidDescription},
        {externalData, MLModelError::Kind::loadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.filename().string());
        const auto model = MLModel::load(c.folder);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().kind, c.kind) << model.error().userMessage();
        EXPECT_FALSE(model.error().detail.empty());
    }
    EXPECT_EQ(MLModel::load(m_folder / "NoGraph.mlmodelc").error().userMessage(),
              "The compiled model is incomplete: model.onnx is missing.");
    EXPECT_EQ(MLModel::load(undeclaredInput).error().detail, "the graph's input z is not declared");
}

TEST_F(MLModelTest, WeightsMayLieBesideTheGraph)
{
    const fs::path folder = writeCompiledModel(
        m_folder.path(), "External.mlmodelc", "scale (float[3] x) => (float[3] y) <float[3] w = {1, 2, 3}> { y = Mul (x, w) }",
        R"({"inputs": [{"name": "x", "shape": [3]}]})", testing::WeightStorage::externalFile);
    ASSERT_TRUE(fs::exists(folder / "weights.bin"));
    const auto model = MLModel::load(folder);
    ASSERT_TRUE(model) << model.error().userMessage();
    const auto output = (*model)->prediction(inputOf("x", arrayOf({3}, {1, 1, 2})));
    ASSERT_TRUE(output) << output.error().userMessage();
    EXPECT_EQ(valuesOf(*outputOf(**output, "y")), (std::vector<double>{1, 2, 6}));
}

TEST_F(MLModelTest, InputsAreCheckedAgainstTheDescription)
{
    const auto model = load(affineGraph, affineDescription);
    ASSERT_TRUE(model);
    struct Case {
        const char* name;
        MLDictionaryFeatureProvider input;
        MLModelError::Kind kind;
    };
    std::map<std::string, MLFeatureValue, std::less<>> scalar;
    scalar.emplace("x", MLFeatureValue::fromDouble(2.0));
    const std::vector<Case> cases = {
        {"missing", inputOf("z", arrayOf({2, 3}, {})), MLModelError::Kind::missingInput},
        {"wrong shape", inputOf("x", arrayOf({3, 2}, {})), MLModelError::Kind::inputMismatch},
        {"wrong rank", inputOf("x", arrayOf({6}, {})), MLModelError::Kind::inputMismatch},
        {"not an array", MLDictionaryFeatureProvider(scalar), MLModelError::Kind::inputMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto output = model->prediction(c.input);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().kind, c.kind);
    }
    EXPECT_EQ(model->prediction(inputOf("x", arrayOf({3, 2}, {}))).error().userMessage(),
              "The model input doesn't fit the model: x has shape [3, 2]; the model takes [2, 3]");
}

TEST_F(MLModelTest, FlexibleAndEnumeratedShapes)
{
    const auto model = load(openAffineGraph, R"({
      "inputs": [{"name": "x", "dataType": "float32", "shape": [1, -1], "enumeratedShapes": [[1, 4], [1, 8]]}],
      "outputs": [{"name": "y", "dataType": "float32"}]})");
    ASSERT_TRUE(model);
    const auto four = model->prediction(inputOf("x", arrayOf({1, 4}, {1, 2, 3, 4})));
    ASSERT_TRUE(four) << four.error().userMessage();
    EXPECT_EQ(valuesOf(*outputOf(**four, "y")), (std::vector<double>{3, 5, 7, 9}));
    EXPECT_TRUE(model->prediction(inputOf("x", arrayOf({1, 8}, {}))));
    EXPECT_EQ(model->prediction(inputOf("x", arrayOf({1, 5}, {}))).error().kind, MLModelError::Kind::inputMismatch);

    const auto open = load(openAffineGraph, R"({"inputs": [{"name": "x", "shape": [1, -1]}]})", "Open.mlmodelc");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->prediction(inputOf("x", arrayOf({1, 5}, {}))));
    EXPECT_FALSE(open->prediction(inputOf("x", arrayOf({2, 5}, {}))));
}

TEST_F(MLModelTest, SizeRangesBoundEachDimension)
{
    const auto model = load(openAffineGraph, R"({
      "inputs": [{"name": "x", "shape": [1, 4], "sizeRanges": [[1, 32], [4, -1]]}],
      "outputs": [{"name": "y"}]})", "Ranged.mlmodelc");
    ASSERT_TRUE(model);
    const auto& ranges = model->modelDescription().inputs.front().sizeRanges;
    EXPECT_EQ(ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 32}, {4, -1}}));
    EXPECT_EQ(MLModelDescription::parse(model->modelDescription().serialized())->inputs.front().sizeRanges, ranges);
    struct Case {
        std::vector<std::int64_t> shape;
        bool accepted;
    };
    const Case cases[] = {{{1, 4}, true}, {{32, 100}, true}, {{33, 4}, false}, {{2, 3}, false}, {{2}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        EXPECT_EQ(model->prediction(inputOf("x", arrayOf(c.shape, {}))).has_value(), c.accepted);
    }
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x", "sizeRanges": [[4, 2]]}]})"));
}

TEST_F(MLModelTest, BatchPredictionGivesOneResultPerInputInOrder)
{
    const auto model = load(openAffineGraph, R"({"inputs": [{"name": "x"}], "outputs": [{"name": "y"}]})", "Batch.mlmodelc");
    ASSERT_TRUE(model);
    std::vector<std::shared_ptr<const MLFeatureProvider>> inputs;
    for (double v : {1.0, 2.0, 3.0})
        inputs.push_back(std::make_shared<MLDictionaryFeatureProvider>(inputOf("x", arrayOf({1, 1}, {v}))));
    const auto results = model->predictions(inputs);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ(valuesOf(*outputOf(*(*results)[2], "y")), std::vector<double>{7});
    EXPECT_TRUE(model->predictions({})->empty());
}

TEST_F(MLModelTest, RuntimeFailuresBecomeTheLayersError)
{
    const auto failing = load("square (float[N,M] x) => (float[P,Q] y) { y = MatMul (x, x) }",
                              R"({"inputs": [{"name": "x", "dataType": "float32"}], "outputs": [{"name": "y"}]})");
    ASSERT_TRUE(failing);
    // A shape the graph's own arithmetic refuses: the runtime's text, naming the node, comes through.
    const auto mismatched = failing->prediction(inputOf("x", arrayOf({2, 3}, {})));
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().kind, MLModelError::Kind::predictionFailed);
    EXPECT_NE(mismatched.error().detail.find("MatMul"), std::string::npos) << mismatched.error().detail;
    EXPECT_TRUE(mismatched.error().userMessage().starts_with("The model prediction failed: "));
    // The model stays usable.
    const auto square = failing->prediction(inputOf("x", arrayOf({2, 2}, {1, 2, 3, 4})));
    ASSERT_TRUE(square) << square.error().userMessage();
    EXPECT_EQ(valuesOf(*outputOf(**square, "y")), (std::vector<double>{7, 10, 15, 22}));
}

TEST_F(MLModelTest, OutputsAreCheckedAgainstTheDescription)
{
    const auto model = load(openAffineGraph, R"({"inputs": [{"name": "x"}], "outputs": [{"name": "y"}, {"name": "z"}]})");
    ASSERT_TRUE(model);
    const auto output = model->prediction(inputOf("x", arrayOf({1, 1}, {1})));
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), (MLModelError{MLModelError::Kind::outputMismatch, "z was not produced"}));

    // Outputs the description does not name still come back, typed after the tensor.
    const auto extra = load(R"(
extra (float[3] x) => (int64[2] count, float scalar, bool[3] positive) {
    start = Constant <value = int64[1] {0}> ()
    end = Constant <value = int64[1] {2}> ()
    two = Constant <value = float {2}> ()
    head = Slice (x, start, end)
    shifted = Add (head, two)
    count = Cast <to = 7> (shifted)
    scalar = ReduceSum <keepdims = 0> (x)
    zero = Constant <value = float {0}> ()
    positive = Greater (x, zero)
}
)",
                            R"({"inputs": [{"name": "x"}]})", "Extra.mlmodelc");
    ASSERT_TRUE(extra);
    const auto values = extra->prediction(inputOf("x", arrayOf({3}, {1, 2, -3})));
    ASSERT_TRUE(values) << values.error().userMessage();
    const auto count = outputOf(**values, "count");
    EXPECT_EQ(count->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(valuesOf(*count), (std::vector<double>{3, 4}));
    const auto scalar = outputOf(**values, "scalar");
    EXPECT_EQ(scalar->shape(), std::vector<std::int64_t>{1});
    EXPECT_EQ((*scalar)[0], 0.0);
    EXPECT_EQ(valuesOf(*outputOf(**values, "positive")), (std::vector<double>{1, 1, 0}));
}

TEST_F(MLModelTest, OutputBackingsReceiveTheOutput)
{
    const auto model = load(affineGraph, affineDescription);
    ASSERT_TRUE(model);
    // A dense backing of the graph's fixed shape is written by the runtime itself; a padded one
    // is filled from the result.
    const auto dense = *MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32);
    const auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
    const auto halves = *MLMultiArray::make({2, 3}, MLMultiArrayDataType::float16);
    for (const auto& [name, backing] :
         {std::pair{"dense", dense}, std::pair{"padded", *padded}, std::pair{"float16", halves}}) {
        SCOPED_TRACE(name);
        MLPredictionOptions options;
        options.outputBackings.emplace("y", backing);
        const auto output = model->prediction(inputOf("x", arrayOf({2, 3}, {0, 1, 2, 3, 4, 5})), options);
        ASSERT_TRUE(output) << output.error().userMessage();
        EXPECT_EQ(outputOf(**output, "y"), backing);
        EXPECT_EQ(valuesOf(*backing), (std::vector<double>{1, 3, 5, 7, 9, 11}));
    }

    // With open sizes the graph's result is copied in.
    const auto open = load(openAffineGraph, R"({"inputs": [{"name": "x"}], "outputs": [{"name": "y"}]})", "Open.mlmodelc");
    ASSERT_TRUE(open);
    MLPredictionOptions options;
    options.outputBackings.emplace("y", dense);
    ASSERT_TRUE(open->prediction(inputOf("x", arrayOf({2, 3}, {1, 1, 1, 1, 1, 1})), options));
    EXPECT_EQ(valuesOf(*dense), std::vector<double>(6, 3.0));

    MLPredictionOptions wrong;
    wrong.outputBackings.emplace("y", arrayOf({3, 2}, {}));
    EXPECT_EQ(model->prediction(inputOf("x", arrayOf({2, 3}, {})), wrong).error().kind,
              MLModelError::Kind::outputMismatch);
    EXPECT_EQ(open->prediction(inputOf("x", arrayOf({2, 3}, {})), wrong).error().kind,
              MLModelError::Kind::outputMismatch);
}

TEST_F(MLModelTest, ConcurrentPredictionsKeepTheirOwnInputs)
{
    const auto model = load(affineGraph, affineDescription);
    ASSERT_TRUE(model);
    std::vector<std::thread> workers;
    std::atomic<int> wrong = 0;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&, worker] {
            for (int round = 0; round < 50; ++round) {
                const double base = worker * 1000 + round;
                const auto output = model->compatPrediction(inputOf("x", arrayOf({2, 3}, std::vector<double>(6, base))));
                if (!output || (*outputOf(**output, "y"))[5] != 2.0 * base + 1.0) ++wrong;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(MLModelTest, IntraOpThreadsAreCapped)
{
    const int saved = MLModel::intraOpThreadLimit();
    // The runtime's own one-time threads start with the first model, and are not counted.
    MLModel::setIntraOpThreadLimit(1);
    ASSERT_TRUE(load(affineGraph, affineDescription, "First.mlmodelc"));
    // Each model gets a pool of its cap: the calling thread and cap − 1 workers.
    for (const int cap : {1, 3}) {
        SCOPED_TRACE(cap);
        MLModel::setIntraOpThreadLimit(cap);
        const int before = testing::processThreadCount();
        const auto model = load(affineGraph, affineDescription, "Capped" + std::to_string(cap) + ".mlmodelc");
        ASSERT_TRUE(model);
        EXPECT_EQ(model->intraOpThreads(), cap);
        EXPECT_EQ(testing::processThreadCount() - before, cap - 1);
    }
    MLModel::setIntraOpThreadLimit(0);
    EXPECT_EQ(MLModel::intraOpThreadLimit(), 1);
    MLModel::setIntraOpThreadLimit(saved);
}

TEST_F(MLModelTest, ComputeUnitsAreKeptWithTheModel)
{
    const fs::path folder = writeCompiledModel(m_folder.path(), "Units.mlmodelc", affineGraph, affineDescription);
    for (const MLComputeUnits units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndNeuralEngine}) {
        const auto model = MLModel::load(folder, MLModelConfiguration{units, true});
        ASSERT_TRUE(model);
        EXPECT_EQ((*model)->configuration(), (MLModelConfiguration{units, true}));
        EXPECT_TRUE((*model)->prediction(inputOf("x", arrayOf({2, 3}, {}))));
    }
}

// ---- Built-in programs ----

TEST_F(MLModelTest, LogMelProgramIsThePackagesSpectrogram)
{
    const auto model = loadBuiltin("Preprocessor.mlmodelc", R"({
  "inputs": [{"name": "audio_signal", "shape": [1, -1]}, {"name": "audio_length", "dataType": "int32", "shape": [1]}],
  "outputs": [{"name": "mel"}, {"name": "mel_length", "dataType": "int32"}],
  "program": {"builtin": "logMel", "parameters": {"nMels": 80, "padTo": 16}}})");
    ASSERT_TRUE(model);
    std::vector<double> audio(8000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0);
    const std::vector<float> firstHalf(audio.begin(), audio.begin() + 4000);

    AudioMelSpectrogram::Configuration configuration;
    configuration.nMels = 80;
    configuration.padTo = 16;
    const auto reference = AudioMelSpectrogram(configuration).computeFlat(firstHalf, 0.0f);

    // Only the valid samples count.
    const auto output = model->prediction(inputOf({{"audio_signal", arrayOf({1, 8000}, audio)},
                                                   {"audio_length", arrayOf({1}, {4000}, MLMultiArrayDataType::int32)}}));
    ASSERT_TRUE(output) << output.error().userMessage();
    const auto mel = outputOf(**output, "mel");
    EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 80, reference.numFrames}));
    const std::vector<double> melValues = valuesOf(*mel);
    EXPECT_EQ(melValues, std::vector<double>(reference.mel.begin(), reference.mel.end()));
    EXPECT_EQ((*outputOf(**output, "mel_length"))[0], reference.melLength);
}

TEST_F(MLModelTest, LogMelProgramGivesEachConcurrentCallerItsOwnSpectrogram)
{
    // Chunk workers share one preprocessor and call it at once, each with other audio.
    const auto model = loadBuiltin("Preprocessor.mlmodelc", R"({
  "inputs": [{"name": "audio_signal", "shape": [1, -1]}],
  "outputs": [{"name": "mel"}],
  "program": {"builtin": "logMel", "parameters": {"nMels": 80}}})");
    ASSERT_TRUE(model);
    constexpr int kCallers = 4;
    std::vector<std::vector<double>> tones(kCallers, std::vector<double>(16000));
    std::vector<std::vector<double>> expected(kCallers);
    for (int c = 0; c < kCallers; ++c) {
        for (std::size_t i = 0; i < tones[c].size(); ++i) {
            tones[c][i] = 0.2 * std::sin(2 * std::numbers::pi * (300.0 + 400.0 * c) * static_cast<double>(i) / 16000.0);
        }
        const auto alone = model->prediction(inputOf("audio_signal", arrayOf({1, 16000}, tones[c])));
        ASSERT_TRUE(alone) << alone.error().userMessage();
        expected[c] = valuesOf(*outputOf(**alone, "mel"));
    }
    std::vector<int> mismatches(kCallers, 0);
    {
        std::vector<std::jthread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&, c] {
                for (int round = 0; round < 25; ++round) {
                    const auto output = model->prediction(inputOf("audio_signal", arrayOf({1, 16000}, tones[c])));
                    if (!output || valuesOf(*outputOf(**output, "mel")) != expected[c]) ++mismatches[c];
                }
            });
        }
    }
    EXPECT_EQ(mismatches, std::vector<int>(kCallers, 0));
}

TEST_F(MLModelTest, FilterBankProgramMatchesKaldisFrames)
{
    const auto model = loadBuiltin("FBank.mlmodelc", R"({
  "inputs": [{"name": "audio", "shape": [1, -1]}],
  "outputs": [{"name": "fbank"}],
  "program": {"builtin": "filterBank", "parameters": {"numMelBins": 80, "inputScale": 32768}}})");
    ASSERT_TRUE(model);
    // One second of a 1 kHz tone: 98 frames of 25 ms every 10 ms.
    std::vector<double> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 16000.0);
    const auto output = model->prediction(inputOf("audio", arrayOf({1, 16000}, tone)));
    ASSERT_TRUE(output) << output.error().userMessage();
    const auto fbank = outputOf(**output, "fbank");
    ASSERT_EQ(fbank->shape(), (std::vector<std::int64_t>{1, 98, 80}));
    // An independent numpy computation of the same frames.
    const fs::path samples = m_folder / "tone.f32";
    writeFloats(samples, std::vector<float>(tone.begin(), tone.end()));
    const auto reference = testing::runCommand({testing::python3, "-c", R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64) * 32768
n, shift, nfft, bins = 400, 160, 512, 80
mel = lambda f: 1127 * np.log(1 + f / 700)
low, high = mel(20), mel(8000)
delta = (high - low) / (bins + 1)
freqs = mel(np.arange(nfft // 2) * 16000 / nfft)
banks = np.zeros((bins, nfft // 2))
for b in range(bins):
    l, c, r = low + b * delta, low + (b + 1) * delta, low + (b + 2) * delta
    up, down = (freqs - l) / (c - l), (r - freqs) / (r - c)
    banks[b] = np.where((freqs > l) & (freqs < r), np.minimum(up, down), 0)
window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / (n - 1))) ** 0.85
frame = x[40 * shift: 40 * shift + n].copy()
frame -= frame.mean()
frame = np.concatenate([[frame[0] * 0.03], frame[1:] - 0.97 * frame[:-1]])
power = np.abs(np.fft.rfft(frame * window, nfft))[: nfft // 2] ** 2
print(" ".join("%.9g" % v for v in np.log(np.maximum(banks @ power, np.finfo(np.float32).eps))))
)",
                                                samples.string()});
    ASSERT_EQ(reference.exitCode, 0);
    std::istringstream numbers(reference.output);
    for (std::int64_t bin = 0; bin < 80; ++bin) {
        double expected = 0;
        numbers >> expected;
        EXPECT_NEAR((*fbank)[40 * 80 + bin], expected, 1e-3) << bin;
    }

    // Mean subtraction leaves every bin centred on zero; short audio gives no frame.
    const auto centred = loadBuiltin("FBankCentred.mlmodelc", R"({
  "inputs": [{"name": "audio"}], "outputs": [{"name": "fbank", "shape": [-1, 80]}],
  "program": {"builtin": "filterBank", "parameters": {"subtractMean": true}}})");
    ASSERT_TRUE(centred);
    const auto means = centred->prediction(inputOf("audio", arrayOf({1, 16000}, tone)));
    ASSERT_TRUE(means);
    const auto features = outputOf(**means, "fbank");
    ASSERT_EQ(features->shape(), (std::vector<std::int64_t>{98, 80}));
    double sum = 0;
    for (std::int64_t t = 0; t < 98; ++t) sum += (*features)[t * 80 + 22];
    EXPECT_NEAR(sum / 98, 0.0, 1e-4);
    const auto empty = centred->prediction(inputOf("audio", arrayOf({1, 399}, {})));
    ASSERT_TRUE(empty);
    EXPECT_EQ(outputOf(**empty, "fbank")->shape(), (std::vector<std::int64_t>{0, 80}));
}

// The stacked, normalised frames the paraformer-style recognisers were trained on, against
// torchaudio's Kaldi fbank and a numpy rendering of the stacking and normalisation.
TEST_F(MLModelTest, FilterBankStacksAtALowFrameRateAndNormalises)
{
    // 80 × 7 values of shift and scale, as lists and as a Kaldi nnet text.
    std::vector<double> shift(560);
    std::vector<double> scale(560);
    for (std::size_t i = 0; i < 560; ++i) {
        shift[i] = -8.0 - 0.01 * static_cast<double>(i % 80);
        scale[i] = 0.1 + 0.001 * static_cast<double>(i);
    }
    const auto listText = [](const std::vector<double>& values, const char* separator) {
        std::ostringstream text;
        text.precision(9);
        for (std::size_t i = 0; i < values.size(); ++i) text << (i ? separator : "") << values[i];
        return text.str();
    };
    const std::string settings
        = R"("numMelBins": 80, "window": "hamming", "inputScale": 32768, "lfrWindow": 7, "lfrShift": 6)";
    const auto fromLists = loadBuiltin("Lists.mlmodelc", R"({"inputs": [{"name": "speech"}], "outputs": [{"name": "features", "shape": [1, -1, 560]}],
  "program": {"builtin": "filterBank", "parameters": {)" + settings + R"(, "cmvnShift": [)" + listText(shift, ", ")
                                                           + R"(], "cmvnScale": [)" + listText(scale, ", ") + "]}}}");
    const fs::path kaldiFolder = m_folder / "Kaldi.mlmodelc";
    fs::create_directories(kaldiFolder);
    std::ofstream(kaldiFolder / "am.mvn") << "<Nnet>\n<Splice> 560 560\n[ 0 ]\n<AddShift> 560 560\n<LearnRateCoef> 0 [ "
                                          << listText(shift, " ") << " ]\n<Rescale> 560 560\n<LearnRateCoef> 0 [ "
                                          << listText(scale, " ") << " ]\n</Nnet>\n";
    const auto fromFile = loadBuiltin("Kaldi.mlmodelc", R"({"inputs": [{"name": "speech"}], "outputs": [{"name": "features"}],
  "program": {"builtin": "filterBank", "parameters": {)" + settings + R"(, "cmvnFile": "am.mvn"}}})");
    ASSERT_TRUE(fromLists);
    ASSERT_TRUE(fromFile);

    // Frame counts that leave the last window short by different amounts, and one below a window.
    for (const std::size_t samples : {16000u, 16400u, 5120u, 1200u}) {
        SCOPED_TRACE(samples);
        std::vector<double> audio(samples);
        for (std::size_t i = 0; i < samples; ++i)
            audio[i] = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0) + 0.05 * std::sin(0.37 * i * i / 16000.0);
        const fs::path input = m_folder / "speech.f32";
        const fs::path expectedFile = m_folder / "expected.f32";
        writeFloats(input, std::vector<float>(audio.begin(), audio.end()));
        writeFloats(m_folder / "shift.f32", std::vector<float>(shift.begin(), shift.end()));
        writeFloats(m_folder / "scale.f32", std::vector<float>(scale.begin(), scale.end()));
        const auto reference = testing::runCommand({testing::python3, "-c", R"(
import sys, math, numpy as np, torch, torchaudio
x = torch.from_numpy(np.fromfile(sys.argv[1], dtype=np.float32) * 32768.0).unsqueeze(0)
f = torchaudio.compliance.kaldi.fbank(x, num_mel_bins=80, frame_length=25.0, frame_shift=10.0, dither=0.0,
                                      window_type="hamming", sample_frequency=16000.0, snip_edges=True).numpy()
m, n = 7, 6
T = f.shape[0]
rows = []
if T > 0:
    padded = np.vstack([np.repeat(f[:1], (m - 1) // 2, axis=0), f])
    for i in range(math.ceil(T / n)):
        window = padded[i * n: i * n + m]
        if window.shape[0] < m:
            window = np.vstack([window, np.repeat(padded[-1:], m - window.shape[0], axis=0)])
        rows.append(window.reshape(-1))
out = np.array(rows, dtype=np.float64).reshape(-1, m * 80)
shift = np.fromfile(sys.argv[3], dtype=np.float32).astype(np.float64)
scale = np.fromfile(sys.argv[4], dtype=np.float32).astype(np.float64)
((out + shift) * scale).astype(np.float32).tofile(sys.argv[2])
print(out.shape[0])
)",
                                                        input.string(), expectedFile.string(),
                                                        (m_folder / "shift.f32").string(), (m_folder / "scale.f32").string()});
        ASSERT_EQ(reference.exitCode, 0) << reference.output;
        const auto expectedFrames = std::stoll(reference.output);
        const std::vector<float> expected = testing::readFloats(expectedFile);
        for (const auto& model : {fromLists, fromFile}) {
            const auto output = model->prediction(inputOf("speech", arrayOf({1, static_cast<std::int64_t>(samples)}, audio)));
            ASSERT_TRUE(output) << output.error().userMessage();
            const auto features = outputOf(**output, "features");
            ASSERT_EQ(features->shape(), (std::vector<std::int64_t>{1, expectedFrames, 560}));
            double largest = 0;
            for (std::size_t i = 0; i < expected.size(); ++i)
                largest = std::max(largest, std::abs((*features)[static_cast<std::int64_t>(i)] - expected[i]));
            // Log energies scaled by at most 0.66; torchaudio works in float32.
            EXPECT_LT(largest, 2e-3);
        }
    }

    // Settings and files that cannot make a front end.
    std::ofstream(m_folder / "Bad.mlmodelc.mvn") << "<AddShift> [ 1 2 ]\n<Rescale> [ 1 ]\n";
    const struct {
        const char* label;
        std::string parameters;
        MLModelError::Kind kind;
    } refused[] = {
        {"no window", R"("lfrWindow": 0)", MLModelError::Kind::invalidDescription},
        {"no shift", R"("lfrShift": 0)", MLModelError::Kind::invalidDescription},
        {"shift without scale", R"("numMelBins": 2, "cmvnShift": [1, 2])", MLModelError::Kind::invalidDescription},
        {"per bin, not per stacked value", R"("numMelBins": 2, "lfrWindow": 3, "cmvnShift": [1, 2], "cmvnScale": [1, 2])",
         MLModelError::Kind::invalidDescription},
        {"a file outside the folder", R"("cmvnFile": "../am.mvn")", MLModelError::Kind::invalidDescription},
        {"a missing file", R"("cmvnFile": "am.mvn")", MLModelError::Kind::modelFileMissing},
        {"an unequal file", R"("cmvnFile": "bad.mvn")", MLModelError::Kind::loadFailed},
    };
    for (const auto& entry : refused) {
        SCOPED_TRACE(entry.label);
        const fs::path folder = m_folder / "Refused.mlmodelc";
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(m_folder / "Bad.mlmodelc.mvn", folder / "bad.mvn");
        std::ofstream(folder / MLModel::descriptionFileName)
            << R"({"inputs": [{"name": "speech"}], "outputs": [{"name": "features"}], "program": {"builtin": "filterBank", "parameters": {)"
            << entry.parameters << "}}}";
        const auto model = MLModel::load(folder);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().kind, entry.kind) << model.error().userMessage();
    }
}

TEST_F(MLModelTest, AffineProgramAppliesStoredMaps)
{
    const fs::path folder = m_folder / "PldaRho.mlmodelc";
    fs::create_directories(folder);
    // centre: x − (1, 1, 1); project: two rows of weights and a bias.
    writeFloats(folder / "centre.bin", {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, -1, -1});
    writeFloats(folder / "project.bin", {1, 2, 3, 0, 0, -1, 0.5f, 0});
    std::ofstream(folder / MLModel::descriptionFileName) << R"({
  "inputs": [{"name": "embeddings", "shape": [-1, 3]}],
  "outputs": [{"name": "rho"}],
  "program": {"builtin": "affine", "parameters": {"maps": [
    {"input": "embeddings", "output": "centred", "file": "centre.bin", "inputSize": 3, "outputSize": 3},
    {"input": "centred", "output": "rho", "file": "project.bin", "inputSize": 3, "outputSize": 2}]}}})";
    const auto model = MLModel::load(folder);
    ASSERT_TRUE(model) << model.error().userMessage();
    const auto output = (*model)->prediction(inputOf("embeddings", arrayOf({2, 3}, {1, 1, 1, 2, 3, 4})));
    ASSERT_TRUE(output) << output.error().userMessage();
    const auto rho = outputOf(**output, "rho");
    EXPECT_EQ(rho->shape(), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(valuesOf(*rho), (std::vector<double>{0.5, 0, 14.5, -3}));

    writeFloats(folder / "project.bin", {1, 2, 3});
    const auto shortFile = MLModel::load(folder);
    ASSERT_FALSE(shortFile);
    EXPECT_EQ(shortFile.error().kind, MLModelError::Kind::loadFailed);
    fs::remove(folder / "project.bin");
    EXPECT_EQ(MLModel::load(folder).error(), (MLModelError{MLModelError::Kind::modelFileMissing, "project.bin"}));
}

TEST_F(MLModelTest, JointDecisionProgramPicksTokenProbabilityAndDuration)
{
    // The joint graph: the encoder and decoder steps side by side as five token and three
    // duration logits, [1, 1, 1, 8].
    const fs::path folder = writeCompiledModel(m_folder.path(), "JointDecision.mlmodelc", R"(
joint (float[1,4,1] encoder_outputs, float[1,4,1] decoder_outputs) => (float[1,1,1,8] logits) {
    joined = Concat <axis = 1> (encoder_outputs, decoder_outputs)
    shape = Constant <value = int64[4] {1, 1, 1, 8}> ()
    logits = Reshape (joined, shape)
}
)",
                                               R"({
  "inputs": [{"name": "encoder_step", "shape": [1, 4, 1]}, {"name": "decoder_step", "shape": [1, 4, 1]}],
  "outputs": [{"name": "token_id", "dataType": "int32", "shape": [1, 1, 1]},
              {"name": "token_prob", "dataType": "float32", "shape": [1, 1, 1]},
              {"name": "duration", "dataType": "int32", "shape": [1, 1, 1]}],
  "graphNames": {"encoder_step": "encoder_outputs", "decoder_step": "decoder_outputs"},
  "program": {"builtin": "jointDecision", "parameters": {"logits": "logits", "tokenCount": 5, "durationCount": 3}}})");
    const auto model = MLModel::load(folder);
    ASSERT_TRUE(model) << model.error().userMessage();
    struct Case {
        const char* name;
        std::vector<double> logits;
        int token;
        int duration;
    };
    const std::vector<Case> cases = {
        {"clear winner", {0, 3, 1, 0, 0, 0.5, 2, 1}, 1, 1},
        {"blank last", {0, 0, 0, 0, 9, 4, 0, 0}, 4, 0},
        {"ties go to the first", {2, 2, 0, 0, 0, 1, 1, 1}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> encoder(c.logits.begin(), c.logits.begin() + 4);
        const std::vector<double> decoder(c.logits.begin() + 4, c.logits.end());
        const auto output = (*model)->prediction(
            inputOf({{"encoder_step", arrayOf({1, 4, 1}, encoder)}, {"decoder_step", arrayOf({1, 4, 1}, decoder)}}));
        ASSERT_TRUE(output) << output.error().userMessage();
        double sum = 0;
        for (int i = 0; i < 5; ++i) sum += std::exp(c.logits[static_cast<std::size_t>(i)]);
        const auto token = outputOf(**output, "token_id");
        EXPECT_EQ(token->shape(), (std::vector<std::int64_t>{1, 1, 1}));
        EXPECT_EQ(token->dataType(), MLMultiArrayDataType::int32);
        EXPECT_EQ((*token)[0], c.token);
        EXPECT_NEAR((*outputOf(**output, "token_prob"))[0], std::exp(c.logits[static_cast<std::size_t>(c.token)]) / sum,
                    1e-6);
        EXPECT_EQ((*outputOf(**output, "duration"))[0], c.duration);
    }

    std::ofstream(folder / MLModel::descriptionFileName) << R"({"inputs": [{"name": "encoder_step"}, {"name": "decoder_step"}],
  "graphNames": {"encoder_step": "encoder_outputs", "decoder_step": "decoder_outputs"},
  "program": {"builtin": "jointDecision", "parameters": {"logits": "joint_output", "tokenCount": 5}}})";
    EXPECT_EQ(MLModel::load(folder).error().kind, MLModelError::Kind::invalidDescription);
}

TEST_F(MLModelTest, BoundPredictionsGiveWhatPredictionsGiveCallAfterCall)
{
    // Converted inputs go through memory the binding keeps: each call must see its own values.
    const auto model = load(R"(
step (int64[1,3] tokens_i64, float16[1,3] gain_h) => (int64[1,3] next_i64, float16[1,3] scaled_h) {
    one = Constant <value = int64 {1}> ()
    next_i64 = Add (tokens_i64, one)
    tokensAsHalf = Cast <to = 10> (tokens_i64)
    scaled_h = Mul (gain_h, tokensAsHalf)
}
)",
                            R"({
  "inputs": [{"name": "targets", "dataType": "int32", "shape": [1, 3]},
             {"name": "gain", "dataType": "float32", "shape": [1, 3]}],
  "outputs": [{"name": "next", "dataType": "int32"}, {"name": "scaled", "dataType": "float32"}],
  "graphNames": {"targets": "tokens_i64", "gain": "gain_h", "next": "next_i64", "scaled": "scaled_h"}})",
                            "Step.mlmodelc");
    ASSERT_TRUE(model);
    // Bound in another order than the description's, both ways.
    auto bound = model->bind({"gain", "targets"}, {"scaled", "next"});
    ASSERT_TRUE(bound) << bound.error().userMessage();
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> calls = {
        {{7, 0, 2147483646}, {0.1, 1.0, 1.0}}, {{1, 2, 3}, {0.5, -2.0, 4.0}}, {{-4, 9, 0}, {1.0, 1.0, 0.25}}};
    for (const auto& [targets, gain] : calls) {
        const auto targetArray = arrayOf({1, 3}, targets, MLMultiArrayDataType::int32);
        const auto gainArray = arrayOf({1, 3}, gain);
        const auto expected = model->prediction(inputOf({{"targets", targetArray}, {"gain", gainArray}}));
        ASSERT_TRUE(expected) << expected.error().userMessage();
        const MLMultiArray::Pointer inputs[] = {gainArray, targetArray};
        MLMultiArray::Pointer outputs[2];
        const auto ran = bound->run(inputs, outputs);
        ASSERT_TRUE(ran) << ran.error().userMessage();
        ASSERT_TRUE(outputs[0] && outputs[1]);
        EXPECT_EQ(outputs[0]->dataType(), MLMultiArrayDataType::float32);
        EXPECT_EQ(outputs[1]->dataType(), MLMultiArrayDataType::int32);
        EXPECT_EQ(valuesOf(*outputs[0]), valuesOf(*outputOf(**expected, "scaled")));
        EXPECT_EQ(valuesOf(*outputs[1]), valuesOf(*outputOf(**expected, "next")));
    }
    // An array the runtime takes as it lies, refilled between calls or swapped for another: each
    // call reads what the array it is given holds now.
    const auto direct = load("twice (float[1,3] x) => (float[1,3] y) { y = Add (x, x) }",
                             R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 3]}]})", "Twice.mlmodelc");
    ASSERT_TRUE(direct);
    auto twice = direct->bind({"x"}, {"y"});
    ASSERT_TRUE(twice) << twice.error().userMessage();
    const auto refilled = arrayOf({1, 3}, {1, 2, 3});
    const auto other = arrayOf({1, 3}, {0, 0, 0});
    for (const auto& [given, first] : std::vector<std::pair<MLMultiArray::Pointer, double>>{
             {refilled, 1}, {refilled, -4}, {other, 8}, {refilled, 0.5}}) {
        given->setValue(0, first);
        const MLMultiArray::Pointer inputs[] = {given};
        MLMultiArray::Pointer y;
        ASSERT_TRUE(twice->run(inputs, std::span(&y, 1)));
        EXPECT_EQ(valuesOf(*y), (std::vector<double>{2 * first, 2 * (*given)[1], 2 * (*given)[2]})) << first;
    }

    // Lengths that grow and shrink between calls, converted from int32 each time.
    const auto open = load(R"(
grow (int64[1,N] ids) => (int64[1,N] doubled) {
    doubled = Add (ids, ids)
}
)",
                           R"({"inputs": [{"name": "ids", "dataType": "int32", "shape": [1, -1]}],
  "outputs": [{"name": "doubled", "dataType": "int32"}]})",
                           "Grow.mlmodelc");
    ASSERT_TRUE(open);
    auto growing = open->bind({"ids"}, {"doubled"});
    ASSERT_TRUE(growing) << growing.error().userMessage();
    for (const std::vector<double>& ids : std::vector<std::vector<double>>{{5, 6}, {1, 2, 3, 4, 5}, {-7, 8, 9}}) {
        const MLMultiArray::Pointer inputs[] = {arrayOf({1, static_cast<std::int64_t>(ids.size())}, ids, MLMultiArrayDataType::int32)};
        MLMultiArray::Pointer doubled;
        ASSERT_TRUE(growing->run(inputs, std::span(&doubled, 1)));
        std::vector<double> expected;
        for (const double id : ids) expected.push_back(2 * id);
        EXPECT_EQ(doubled->shape(), (std::vector<std::int64_t>{1, static_cast<std::int64_t>(ids.size())}));
        EXPECT_EQ(valuesOf(*doubled), expected);
    }
}

TEST_F(MLModelTest, BoundOutputsGoIntoTheirBackings)
{
    const auto model = load(affineGraph, affineDescription);
    ASSERT_TRUE(model);
    auto bound = model->bind({"x"}, {"y"});
    ASSERT_TRUE(bound) << bound.error().userMessage();
    // Dense and of the graph's fixed shape: written by the runtime itself; padded or of another
    // type: filled from the result. Each comes back as the backing, call after call.
    const auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
    for (const auto& [name, backing] : {std::pair{"dense", *MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32)},
                                        std::pair{"padded", *padded},
                                        std::pair{"float16", *MLMultiArray::make({2, 3}, MLMultiArrayDataType::float16)}}) {
        SCOPED_TRACE(name);
        for (const double start : {0.0, 10.0}) {
            const MLMultiArray::Pointer inputs[] = {arrayOf({2, 3}, {start, start + 1, start + 2, start + 3, start + 4, start + 5})};
            MLMultiArray::Pointer y;
            const MLMultiArray::Pointer backings[] = {backing};
            const auto ran = bound->run(inputs, std::span(&y, 1), backings);
            ASSERT_TRUE(ran) << ran.error().userMessage();
            EXPECT_EQ(y, backing);
            EXPECT_EQ(valuesOf(*backing), (std::vector<double>{2 * start + 1, 2 * start + 3, 2 * start + 5,
                                                               2 * start + 7, 2 * start + 9, 2 * start + 11}));
        }
    }
    // A null backing leaves that output to the runtime.
    const MLMultiArray::Pointer x[] = {arrayOf({2, 3}, {0, 0, 0, 0, 0, 0})};
    MLMultiArray::Pointer y;
    const MLMultiArray::Pointer none[] = {nullptr};
    ASSERT_TRUE(bound->run(x, std::span(&y, 1), none));
    EXPECT_EQ(valuesOf(*y), std::vector<double>(6, 1.0));

    const MLMultiArray::Pointer wrongShape[] = {arrayOf({3, 2}, {})};
    EXPECT_EQ(bound->run(x, std::span(&y, 1), wrongShape).error().kind, MLModelError::Kind::outputMismatch);
    const MLMultiArray::Pointer tooMany[] = {nullptr, nullptr};
    EXPECT_EQ(bound->run(x, std::span(&y, 1), tooMany).error().kind, MLModelError::Kind::inputMismatch);

    // A backing that is also the input: the runtime must not write what it still reads.
    const auto swap = load(R"(
swap (float[2,2] x) => (float[2,2] y) {
    y = Transpose <perm = [1, 0]> (x)
}
)",
                           R"({"inputs": [{"name": "x", "shape": [2, 2]}], "outputs": [{"name": "y"}]})", "Swap.mlmodelc");
    ASSERT_TRUE(swap);
    auto swapping = swap->bind({"x"}, {"y"});
    ASSERT_TRUE(swapping) << swapping.error().userMessage();
    const auto state = arrayOf({2, 2}, {1, 2, 3, 4});
    const MLMultiArray::Pointer stateIn[] = {state};
    const MLMultiArray::Pointer stateOut[] = {state};
    ASSERT_TRUE(swapping->run(stateIn, std::span(&y, 1), stateOut));
    EXPECT_EQ(y, state);
    EXPECT_EQ(valuesOf(*state), (std::vector<double>{1, 3, 2, 4}));
}

TEST_F(MLModelTest, BuiltinProgramsAndUndescribedOutputsBindToo)
{
    const fs::path folder = m_folder / "Centre.mlmodelc";
    fs::create_directories(folder);
    writeFloats(folder / "centre.bin", {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, -1, -1});
    std::ofstream(folder / MLModel::descriptionFileName) << R"({
  "inputs": [{"name": "embeddings", "shape": [-1, 3]}],
  "outputs": [{"name": "centred"}],
  "program": {"builtin": "affine", "parameters": {"maps": [
    {"input": "embeddings", "output": "centred", "file": "centre.bin", "inputSize": 3, "outputSize": 3}]}}})";
    const auto builtin = MLModel::load(folder);
    ASSERT_TRUE(builtin) << builtin.error().userMessage();
    auto bound = (*builtin)->bind({"embeddings"}, {"centred"});
    ASSERT_TRUE(bound) << bound.error().userMessage();
    const MLMultiArray::Pointer inputs[] = {arrayOf({2, 3}, {1, 1, 1, 2, 3, 4})};
    MLMultiArray::Pointer centred;
    ASSERT_TRUE(bound->run(inputs, std::span(&centred, 1)));
    EXPECT_EQ(valuesOf(*centred), (std::vector<double>{0, 0, 0, 1, 2, 3}));

    // An output the description leaves out comes typed after the tensor, as from prediction().
    const auto extra = load(R"(
extra (float[3] x) => (int64[2] count, float scalar) {
    start = Constant <value = int64[1] {0}> ()
    end = Constant <value = int64[1] {2}> ()
    head = Slice (x, start, end)
    count = Cast <to = 7> (head)
    scalar = ReduceSum <keepdims = 0> (x)
}
)",
                            R"({"inputs": [{"name": "x"}]})", "Extra.mlmodelc");
    ASSERT_TRUE(extra);
    auto counting = extra->bind({"x"}, {"count"});
    ASSERT_TRUE(counting) << counting.error().userMessage();
    const MLMultiArray::Pointer x[] = {arrayOf({3}, {3, 4, -3})};
    MLMultiArray::Pointer count;
    ASSERT_TRUE(counting->run(x, std::span(&count, 1)));
    EXPECT_EQ(count->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(valuesOf(*count), (std::vector<double>{3, 4}));
}

TEST_F(MLModelTest, BindingsAndBoundCallsNameWhatIsWrong)
{
    const auto model = load(affineGraph, affineDescription);
    ASSERT_TRUE(model);
    struct BindCase {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        MLModelError::Kind kind;
    };
    for (const BindCase& c : std::vector<BindCase>{
             {"unknown input", {"x", "z"}, {"y"}, MLModelError::Kind::inputMismatch},
             {"required input left out", {}, {"y"}, MLModelError::Kind::missingInput},
             {"unknown output", {"x"}, {"w"}, MLModelError::Kind::outputMismatch},
         }) {
        SCOPED_TRACE(c.name);
        const auto bound = model->bind(c.inputs, c.outputs);
        ASSERT_FALSE(bound);
        EXPECT_EQ(bound.error().kind, c.kind);
    }

    auto bound = model->bind({"x"}, {"y"});
    ASSERT_TRUE(bound) << bound.error().userMessage();
    struct CallCase {
        const char* name;
        std::vector<MLMultiArray::Pointer> inputs;
        std::size_t outputs;
        MLModelError::Kind kind;
    };
    for (const CallCase& c : std::vector<CallCase>{
             {"wrong shape", {arrayOf({3, 2}, {})}, 1, MLModelError::Kind::inputMismatch},
             {"no array", {nullptr}, 1, MLModelError::Kind::missingInput},
             {"too many inputs", {arrayOf({2, 3}, {}), arrayOf({2, 3}, {})}, 1, MLModelError::Kind::inputMismatch},
             {"no room for the output", {arrayOf({2, 3}, {})}, 0, MLModelError::Kind::inputMismatch},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<MLMultiArray::Pointer> outputs(c.outputs);
        const auto ran = bound->run(c.inputs, outputs);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().kind, c.kind);
    }
    // The same sentence as prediction() gives.
    MLMultiArray::Pointer y;
    const MLMultiArray::Pointer wrong[] = {arrayOf({3, 2}, {})};
    EXPECT_EQ(bound->run(wrong, std::span(&y, 1)).error().userMessage(),
              "The model input doesn't fit the model: x has shape [3, 2]; the model takes [2, 3]");
    // A failed call leaves the binding usable.
    const MLMultiArray::Pointer good[] = {arrayOf({2, 3}, {0, 1, 2, 3, 4, 5})};
    ASSERT_TRUE(bound->run(good, std::span(&y, 1)));
    EXPECT_EQ(valuesOf(*y), (std::vector<double>{1, 3, 5, 7, 9, 11}));
}

TEST(MLModelDescription, SurvivesItsOwnSerialisation)
{
    MLModelDescription description;
    description.inputs = {{"audio", MLMultiArrayDataType::float16, {1, -1}, {{1, 160}, {1, 320}}, false},
                          {"mask", MLMultiArrayDataType::int32, {}, {}, true}};
    description.outputs = {{"logits", MLMultiArrayDataType::float64, {1, 8}, {}, false}};
    description.metadata = {{"version", "6.2.1"}};
    description.graphNames = {{"audio", "input_values"}, {"logits", "output_0"}};
    description.builtinProgram = "jointDecision";
    description.programParameters = R"({"logits":"output_0","tokenCount":8})";
    const auto parsed = MLModelDescription::parse(description.serialized());
    ASSERT_TRUE(parsed) << parsed.error().userMessage();
    EXPECT_EQ(*parsed, description);
}

TEST(MLModelDescription, DataTypesByNameOrCode)
{
    struct Case {
        std::string dataType;
        std::optional<MLMultiArrayDataType> type;
    };
    const std::vector<Case> cases = {
        {"\"float32\"", MLMultiArrayDataType::float32},
        {"65568", MLMultiArrayDataType::float32},
        {"\"double\"", MLMultiArrayDataType::float64},
        {"65600", MLMultiArrayDataType::float64},
        {"65552", MLMultiArrayDataType::float16},
        {"131104", MLMultiArrayDataType::int32},
        {"\"int8\"", std::nullopt},
        {"12", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        const auto parsed = MLModelDescription::parse(R"({"inputs": [{"name": "x", "dataType": )" + c.dataType + "}]}");
        EXPECT_EQ(parsed.has_value(), c.type.has_value());
        if (parsed && c.type) {
            EXPECT_EQ(parsed->inputs[0].dataType, *c.type);
            EXPECT_TRUE(parsed->inputs[0].declaresDataType);
        }
    }
    // No data type is an undeclared one, and stays so through serialisation.
    const auto untyped = MLModelDescription::parse(R"({"inputs": [{"name": "x"}], "outputs": [{"name": "y"}]})");
    ASSERT_TRUE(untyped);
    EXPECT_FALSE(untyped->inputs[0].declaresDataType);
    EXPECT_FALSE(untyped->outputs[0].declaresDataType);
    EXPECT_EQ(MLModelDescription::parse(untyped->serialized()), untyped);
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x", "type": "image"}]})"));
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x"}, {"name": "x"}]})"));
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x", "shape": [0]}]})"));
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x"}], "graphNames": {"x": 3}})"));
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x"}], "program": {"parameters": {}}})"));
}

TEST(MLModelConfigurationUtils, DefaultConfigurationAndModelsDirectory)
{
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(static_cast<int>(MLComputeUnits::cpuAndNeuralEngine), 3);

    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/home/ada/.data", 1);
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), fs::path("/home/ada/.data/Vocalbrook/Models"));
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory("parakeet-eou-streaming/160ms"),
              fs::path("/home/ada/.data/Vocalbrook/Models/parakeet-eou-streaming/160ms"));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(),
              fs::path(std::getenv("HOME")) / ".local/share/Vocalbrook/Models");
    if (saved)
        ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vocalbrook
