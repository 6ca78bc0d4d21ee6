#include <Vocalbrook/Shared/ANEMemoryUtils.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/MLModelConfigurationUtils.h>

#include "TestFixtures.h"
#include "TorchTestModels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeCompiledModel;

// y = 2x + 1 over a [2, 3] float input.
constexpr std::string_view affineSource = R"(
def forward(self, inputs: Dict[str, Tensor]) -> Dict[str, Tensor]:
    outputs: Dict[str, Tensor] = {}
    outputs["y"] = inputs["x"] * 2.0 + 1.0
    return outputs
)";

constexpr std::string_view affineDescription = R"({
  "inputs": [{"name": "x", "type": "multiArray", "dataType": "float32", "shape": [2, 3]}],
  "outputs": [{"name": "y", "type": "multiArray", "dataType": "float32", "shape": [2, 3]}],
  "metadata": {"author": "tests"}
})";

MLMultiArray::Pointer arrayOf(const std::vector<std::int64_t>& shape, const std::vector<float>& values,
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

MLDictionaryFeatureProvider inputOf(std::string name, MLMultiArray::Pointer array)
{
    std::map<std::string, MLFeatureValue, std::less<>> features;
    features.emplace(std::move(name), MLFeatureValue::fromMultiArray(std::move(array)));
    return MLDictionaryFeatureProvider(std::move(features));
}

class MLModelTest : public ::testing::Test {
protected:
    std::shared_ptr<MLModel> load(std::string_view source, std::string_view description,
                                  std::string_view name = "Affine.mlmodelc")
    {
        auto model = MLModel::load(writeCompiledModel(m_folder.path(), name, source, description));
        EXPECT_TRUE(model) << (model ? "" : model.error().userMessage());
        return model ? *model : nullptr;
    }

    TemporaryFolder m_folder;
};

TEST_F(MLModelTest, RunsATorchScriptProgramFromACompiledFolder)
{
    const auto model = load(affineSource, affineDescription);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->modelDescription().inputs.at(0).name, "x");
    EXPECT_EQ(model->modelDescription().metadata.at("author"), "tests");
    const auto output = model->prediction(inputOf("x", arrayOf({2, 3}, {0, 1, 2, 3, 4, 5})));
    ASSERT_TRUE(output) << output.error().userMessage();
    EXPECT_EQ((*output)->featureNames(), std::set<std::string>{"y"});
    const auto y = (*output)->featureValue("y")->multiArrayValue();
    ASSERT_TRUE(y);
    EXPECT_EQ(y->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(y->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(valuesOf(*y), (std::vector<double>{1, 3, 5, 7, 9, 11}));
}

TEST_F(MLModelTest, InputsOfEveryLayoutReachTheProgramAsTheirValues)
{
    const auto model = load(affineSource, affineDescription);
    ASSERT_TRUE(model);
    const std::vector<double> expected = {1, 3, 5, 7, 9, 11};

    // Rows padded to 16 elements, as the aligned arrays are.
    const auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
    ASSERT_TRUE(padded);
    for (int i = 0; i < 6; ++i) (*padded)->setValue(i, i);
    ASSERT_EQ((*padded)->strides(), (std::vector<std::int64_t>{16, 1}));

    // A view that walks its rows backwards: libtorch cannot take negative strides as they are.
    const auto storage = arrayOf({2, 3}, {3, 4, 5, 0, 1, 2});
    auto* secondRow = static_cast<float*>(storage->dataPointer()) + 3;
    const auto reversed = MLMultiArray::view(storage, secondRow, {2, 3}, MLMultiArrayDataType::float32, {-3, 1});
    ASSERT_TRUE(reversed);
    ASSERT_EQ(valuesOf(**reversed), (std::vector<double>{0, 1, 2, 3, 4, 5}));

    // Another element type than the description's: converted on the way in.
    const auto halves = arrayOf({2, 3}, {0, 1, 2, 3, 4, 5}, MLMultiArrayDataType::float16);
    const auto doubles = arrayOf({2, 3}, {0, 1, 2, 3, 4, 5}, MLMultiArrayDataType::float64);

    for (const auto& [name, array] : {std::pair{"padded rows", *padded}, std::pair{"negative strides", *reversed},
                                      std::pair{"float16", halves}, std::pair{"float64", doubles}}) {
        SCOPED_TRACE(name);
        const auto output = model->prediction(inputOf("x", array));
        ASSERT_TRUE(output) << output.error().userMessage();
        EXPECT_EQ(valuesOf(*(*output)->featureValue("y")->multiArrayValue()), expected);
    }
}

TEST_F(MLModelTest, LoadFailuresNameWhatIsWrong)
{
    const fs::path good = writeCompiledModel(m_folder.path(), "Good.mlmodelc", affineSource, affineDescription);
    const auto copyWithout = [&](const char* name, std::string_view missing) {
        const fs::path folder = m_folder / name;
        fs::copy(good, folder);
        if (!missing.empty()) fs::remove(folder / missing);
        return folder;
    };
    const fs::path noDescription = copyWithout("NoDescription.mlmodelc", MLModel::descriptionFileName);
    const fs::path noProgram = copyWithout("NoProgram.mlmodelc", MLModel::programFileName);
    const fs::path badJson = copyWithout("BadJson.mlmodelc", "");
    std::ofstream(badJson / MLModel::descriptionFileName) << "{\"inputs\": [";
    const fs::path noInputs = copyWithout("NoInputs.mlmodelc", "");
    std::ofstream(noInputs / MLModel::descriptionFileName) << R"({"inputs": [], "outputs": []})";
    const fs::path badProgram = copyWithout("BadProgram.mlmodelc", "");
    std::ofstream(badProgram / MLModel::programFileName) << "not a TorchScript archive";

    struct Case {
        fs::path folder;
        MLModelError::Kind kind;
    };
    const std::vector<Case> cases = {
        {m_folder / "Missing.mlmodelc", MLModelError::Kind::modelFolderMissing},
        {noDescription, MLModelError::Kind::modelFileMissing},
        {noProgram, MLModelError::Kind::modelFileMissing},
        {badJson, MLModelError::Kind::invalidDescription},
        {noInputs, MLModelError::Kind::invalidDescription},
        {badProgram, MLModelError::Kind::loadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.filename().string());
        const auto model = MLModel::load(c.folder);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().kind, c.kind);
    }
    EXPECT_EQ(MLModel::load(noProgram).error().userMessage(), "The compiled model is incomplete: model.pt is missing.");
}

TEST_F(MLModelTest, InputsAreCheckedAgainstTheDescription)
{
    const auto model = load(affineSource, affineDescription);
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
    const auto model = load(affineSource, R"({
      "inputs": [{"name": "x", "dataType": "float32", "shape": [1, -1], "enumeratedShapes": [[1, 4], [1, 8]]}],
      "outputs": [{"name": "y", "dataType": "float32"}]})");
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->prediction(inputOf("x", arrayOf({1, 4}, {}))));
    EXPECT_TRUE(model->prediction(inputOf("x", arrayOf({1, 8}, {}))));
    EXPECT_EQ(model->prediction(inputOf("x", arrayOf({1, 5}, {}))).error().kind, MLModelError::Kind::inputMismatch);

    const auto open = load(affineSource, R"({"inputs": [{"name": "x", "shape": [1, -1]}]})", "Open.mlmodelc");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->prediction(inputOf("x", arrayOf({1, 5}, {}))));
    EXPECT_FALSE(open->prediction(inputOf("x", arrayOf({2, 5}, {}))));
}

TEST_F(MLModelTest, ProgramFailuresBecomeTheLayersError)
{
    const auto failing = load(R"(
def forward(self, inputs: Dict[str, Tensor]) -> Dict[str, Tensor]:
    x = inputs["x"]
    assert bool(x.sum() <= 100.0), "input too loud"
    outputs: Dict[str, Tensor] = {}
    outputs["y"] = torch.matmul(x, x)
    return outputs
)",
                              R"({"inputs": [{"name": "x", "dataType": "float32"}], "outputs": [{"name": "y"}]})");
    ASSERT_TRUE(failing);
    const auto loud = failing->prediction(inputOf("x", arrayOf({2, 2}, {50, 50, 50, 50})));
    ASSERT_FALSE(loud);
    EXPECT_EQ(loud.error().kind, MLModelError::Kind::predictionFailed);
    EXPECT_NE(loud.error().detail.find("input too loud"), std::string::npos) << loud.error().detail;
    // A shape the program's own arithmetic refuses.
    const auto mismatched = failing->prediction(inputOf("x", arrayOf({2, 3}, {})));
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().kind, MLModelError::Kind::predictionFailed);
    // The model stays usable.
    EXPECT_TRUE(failing->prediction(inputOf("x", arrayOf({2, 2}, {1, 0, 0, 1}))));
}

TEST_F(MLModelTest, OutputsAreCheckedAgainstTheDescription)
{
    const auto model = load(affineSource, R"({"inputs": [{"name": "x"}], "outputs": [{"name": "y"}, {"name": "z"}]})");
    ASSERT_TRUE(model);
    const auto output = model->prediction(inputOf("x", arrayOf({1}, {1})));
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), (MLModelError{MLModelError::Kind::outputMismatch, "z was not produced"}));

    // Outputs the description does not name still come back, typed after the tensor.
    const auto extra = load(R"(
def forward(self, inputs: Dict[str, Tensor]) -> Dict[str, Tensor]:
    outputs: Dict[str, Tensor] = {}
    outputs["count"] = (inputs["x"][0:2] + 2.0).long()
    outputs["scalar"] = inputs["x"].sum()
    return outputs
)",
                            R"({"inputs": [{"name": "x"}]})", "Extra.mlmodelc");
    ASSERT_TRUE(extra);
    const auto values = extra->prediction(inputOf("x", arrayOf({3}, {1, 2, 3})));
    ASSERT_TRUE(values) << values.error().userMessage();
    const auto count = (*values)->featureValue("count")->multiArrayValue();
    EXPECT_EQ(count->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(valuesOf(*count), (std::vector<double>{3, 4}));
    const auto scalar = (*values)->featureValue("scalar")->multiArrayValue();
    EXPECT_EQ(scalar->shape(), std::vector<std::int64_t>{1});
    EXPECT_EQ((*scalar)[0], 6.0);
}

TEST_F(MLModelTest, OutputBackingsReceiveTheOutput)
{
    const auto model = load(affineSource, affineDescription);
    ASSERT_TRUE(model);
    const auto backing = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
    MLPredictionOptions options;
    options.outputBackings.emplace("y", *backing);
    const auto output = model->prediction(inputOf("x", arrayOf({2, 3}, {0, 1, 2, 3, 4, 5})), options);
    ASSERT_TRUE(output) << output.error().userMessage();
    EXPECT_EQ((*output)->featureValue("y")->multiArrayValue(), *backing);
    EXPECT_EQ(valuesOf(**backing), (std::vector<double>{1, 3, 5, 7, 9, 11}));

    MLPredictionOptions wrong;
    wrong.outputBackings.emplace("y", arrayOf({3, 2}, {}));
    EXPECT_EQ(model->prediction(inputOf("x", arrayOf({2, 3}, {})), wrong).error().kind,
              MLModelError::Kind::outputMismatch);
}

TEST_F(MLModelTest, ConcurrentPredictionsKeepTheirOwnInputs)
{
    const auto model = load(affineSource, affineDescription);
    ASSERT_TRUE(model);
    std::vector<std::thread> workers;
    std::atomic<int> wrong = 0;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&, worker] {
            for (int round = 0; round < 50; ++round) {
                const float base = static_cast<float>(worker * 1000 + round);
                const auto output = model->compatPrediction(inputOf("x", arrayOf({2, 3}, std::vector<float>(6, base))));
                if (!output || (*(*output)->featureValue("y")->multiArrayValue())[5] != 2.0 * base + 1.0) ++wrong;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(MLModelTest, IntraOpThreadsAreCapped)
{
    MLModel::setIntraOpThreadLimit(2);
    ASSERT_TRUE(load(affineSource, affineDescription));
    EXPECT_EQ(testing::torchIntraOpThreads(), 2);
    MLModel::setIntraOpThreadLimit(0);
    EXPECT_EQ(MLModel::intraOpThreadLimit(), 1);
}

TEST(MLModelDescription, SurvivesItsOwnSerialisation)
{
    MLModelDescription description;
    description.inputs = {{"audio", MLMultiArrayDataType::float16, {1, -1}, {{1, 160}, {1, 320}}, false},
                          {"mask", MLMultiArrayDataType::int32, {}, {}, true}};
    description.outputs = {{"logits", MLMultiArrayDataType::float64, {1, 8}, {}, false}};
    description.metadata = {{"version", "6.2.1"}};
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
        }
    }
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x", "type": "image"}]})"));
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x"}, {"name": "x"}]})"));
    EXPECT_FALSE(MLModelDescription::parse(R"({"inputs": [{"name": "x", "shape": [0]}]})"));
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
