// The option scorer: request encoding, output checks and choice, the model description check,
// scoring with a tiny model, and loading from compiled folders and packages.

#include "Vocalbrook/Decision/Quenvale/QuenvaleManager.h"
#include "Vocalbrook/Decision/Quenvale/QuenvalePackage.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sys/stat.h>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using Kind = QuenvaleError::Kind;

const fs::path kGraphs(VOCALBROOK_QUENVALE_GRAPHS);

std::vector<std::string> repeat(std::size_t count, const std::string& text = "x")
{
    return std::vector<std::string>(count, text);
}

TEST(QuenvaleInput, RequestsAreCheckedInOrder)
{
    struct Case {
        const char* name;
        std::string context;
        std::vector<std::string> options;
        QuenvaleError expected;
        const char* description;
    };
    const std::vector<Case> cases{
        {"no options", "c", {}, QuenvaleError::invalidOptionCount(0), "QUENVALE requires 2\u201332 options; received 0."},
        {"one option", "c", {"a"}, QuenvaleError::invalidOptionCount(1), "QUENVALE requires 2\u201332 options; received 1."},
        {"33 options", "c", repeat(33), QuenvaleError::invalidOptionCount(33),
         "QUENVALE requires 2\u201332 options; received 33."},
        {"empty context before the count", "", {"a"}, QuenvaleError::emptyContext(), "QUENVALE requires a nonempty context."},
        {"first empty option", "c", {"a", "", ""}, QuenvaleError::emptyOption(1), "QUENVALE option 1 is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = QuenvaleInput::make(c.context, c.options);
        ASSERT_FALSE(input.has_value());
        EXPECT_EQ(input.error(), c.expected);
        EXPECT_EQ(input.error().description(), c.description);
    }
}

TEST(QuenvaleInput, BytesBecomeIdsAndCutsAreReported)
{
    struct Case {
        const char* name;
        std::size_t contextBytes;
        std::size_t optionBytes;
        bool contextCut;
        bool optionCut;
    };
    const std::vector<Case> cases{
        {"at the limits", 224, 96, false, false},
        {"one byte over", 225, 97, true, true},
        {"far over", 1000, 500, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> options{"a", std::string(c.optionBytes, 'A'), " "};
        const auto input = QuenvaleInput::make(std::string(c.contextBytes, 'A'), options);
        ASSERT_TRUE(input.has_value());
        EXPECT_EQ(input->contextWasTruncated, c.contextCut);
        EXPECT_EQ(input->truncatedOptionIndices, c.optionCut ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
        ASSERT_EQ(input->contextIds.size(), 224U);
        EXPECT_EQ(input->contextIds.back(), 66);  // "A" is byte 0x41
        ASSERT_EQ(input->optionIds.size(), 32U * 96U);
        EXPECT_EQ(input->optionIds[96], 66);
        EXPECT_EQ(input->optionIds[2 * 96 - 1], 66);
        EXPECT_EQ(input->optionIds[2 * 96], 33);  // the space of option 2
        EXPECT_EQ(input->optionIds[2 * 96 + 1], 0);
        EXPECT_EQ(input->optionMask, (std::vector<std::int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }

    // "é" is two bytes: 0xC3 0xA9 → 196, 170, then zeros.
    const auto accent = QuenvaleInput::make("\u00e9", repeat(32));
    ASSERT_TRUE(accent.has_value());
    std::vector<std::int32_t> expected(224, 0);
    expected[0] = 196;
    expected[1] = 170;
    EXPECT_EQ(accent->contextIds, expected);
    EXPECT_EQ(std::count(accent->optionMask.begin(), accent->optionMask.end(), 1), 32);

    // A cut may split a character; its leading byte is kept as it is.
    const auto split = QuenvaleInput::make(std::string(223, 'a') + "\u00e9", repeat(2));
    ASSERT_TRUE(split.has_value());
    EXPECT_TRUE(split->contextWasTruncated);
    EXPECT_EQ(split->contextIds.back(), 196);
}

TEST(QuenvaleOutput, ChecksAndChoosesFromTheLiveLogits)
{
    const auto live = [](std::vector<float> head) {
        head.resize(32, 0.0F);
        return head;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> logits;
        std::vector<float> raw;
        std::int64_t count;
        const char* error;  // null: accepted
    };
    const std::vector<Case> cases{
        {"too few options", live({1, 2}), live({0.5F, 0.5F}), 1, "Unexpected output size"},
        {"short logits", std::vector<float>(31, 0.0F), live({0.5F, 0.5F}), 2, "Unexpected output size"},
        {"NaN logit", live({nan, 1}), live({0.5F, 0.5F}), 2, "Model outputs contain a nonfinite value"},
        {"infinite padded logit", [&] { auto l = live({0, 1}); l[31] = inf; return l; }(), live({0.5F, 0.5F}), 2,
         "Model outputs contain a nonfinite value"},
        {"NaN probability", live({0, 1}), live({nan, 0.5F}), 2, "Model outputs contain a nonfinite value"},
        {"above one", live({0, 1}), live({1.0000001F, 0}), 2, "Probabilities must be between zero and one"},
        {"below zero", live({0, 1}), live({-0.001F, 1}), 2, "Probabilities must be between zero and one"},
        {"mass on a padded slot", live({0, 1}), live({0.5F, 0.499F, 0.001F}), 2,
         "Padded options received probability mass"},
        {"exactly zero and one", live({0, 1}), live({0, 1}), 2, nullptr},
        {"negative zero padding", live({0, 1}), [&] { auto p = live({0, 1}); p[5] = -0.0F; return p; }(), 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto output = QuenvaleOutput::make(c.logits, c.raw, c.count);
        if (c.error == nullptr) {
            EXPECT_TRUE(output.has_value());
            continue;
        }
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error(), QuenvaleError::invalidOutput(c.error));
        EXPECT_EQ(output.error().description(), std::string("Invalid QUENVALE output: ") + c.error);
    }

    // Equal logits: uniform, and the lowest index wins.
    const auto equal = QuenvaleOutput::make(live({3, 3, 3, 3}), live({0.1F, 0.2F, 0.3F, 0.4F}), 4);
    ASSERT_TRUE(equal.has_value());
    EXPECT_EQ(equal->selectedIndex, 0);
    EXPECT_EQ(equal->probabilities, std::vector<float>(4, 0.25F));
    EXPECT_EQ(equal->rawProbabilities, (std::vector<float>{0.1F, 0.2F, 0.3F, 0.4F}));

    // The choice rests on the logits, not on the model's own probabilities; huge logits stay finite.
    const auto chosen = QuenvaleOutput::make(live({-1, 80, 79}), live({0.9F, 0.05F, 0.05F}), 3);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->selectedIndex, 1);
    const double e1 = std::exp(-1.0);
    EXPECT_NEAR(chosen->probabilities[1], 1.0 / (1.0 + e1 + std::exp(-81.0)), 1e-7);
    EXPECT_NEAR(chosen->probabilities[2], e1 / (1.0 + e1), 1e-7);
}

MLFeatureDescription feature(std::string name, MLMultiArrayDataType type, std::vector<std::int64_t> shape)
{
    MLFeatureDescription f;
    f.name = std::move(name);
    f.dataType = type;
    f.shape = std::move(shape);
    return f;
}

MLModelDescription description(std::vector<MLFeatureDescription> inputs, std::vector<MLFeatureDescription> outputs)
{
    MLModelDescription d;
    d.inputs = std::move(inputs);
    d.outputs = std::move(outputs);
    return d;
}

TEST(QuenvaleManager, TheModelDescriptionIsChecked)
{
    using T = MLMultiArrayDataType;
    const MLFeatureDescription context = feature("context_ids", T::int32, {1, 224});
    const MLFeatureDescription options = feature("option_ids", T::int32, {1, 32, 96});
    const MLFeatureDescription mask = feature("option_mask", T::int32, {1, 32});
    const MLFeatureDescription logits = feature("logits", T::float32, {1, 32});
    const MLFeatureDescription probabilities = feature("probabilities", T::float32, {1, 32});
    struct Case {
        const char* name;
        MLModelDescription description;
        const char* error;
    };
    const std::vector<Case> cases{
        {"as expected", description({context, options, mask}, {logits, probabilities}), nullptr},
        {"an extra output", description({context, options, mask}, {logits, probabilities, feature("hidden", T::float32, {1, 8})}),
         nullptr},
        {"an extra input", description({context, options, mask, feature("extra", T::int32, {1})}, {logits, probabilities}),
         "Unexpected input names"},
        {"no mask", description({context, options}, {logits, probabilities}), "Unexpected input names"},
        {"float mask", description({context, options, feature("option_mask", T::float32, {1, 32})}, {logits, probabilities}),
         "Unexpected shape or type for option_mask"},
        {"short logits", description({context, options, mask}, {feature("logits", T::float32, {1, 16}), probabilities}),
         "Unexpected shape or type for logits"},
        {"no probabilities", description({context, options, mask}, {logits}),
         "Unexpected shape or type for probabilities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = QuenvaleManager::validateModel(c.description);
        if (c.error == nullptr) {
            EXPECT_TRUE(checked.has_value());
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), QuenvaleError::invalidModel(c.error));
        }
    }
}

std::unique_ptr<QuenvaleManager> loadManager(const std::string& folder)
{
    auto manager = QuenvaleManager::loadFrom((kGraphs / folder).string(), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(manager.has_value()) << (manager ? "" : manager.error().description());
    return manager ? std::move(*manager) : nullptr;
}

TEST(QuenvaleManager, ScoresOptionsWithTheModel)
{
    const auto manager = loadManager("Quenvale_fp16_options32.mlmodelc");
    ASSERT_TRUE(manager);
    // The tiny model's logit: 0.5 per option byte equal to the context's first byte.
    const std::vector<std::string> options{"abab", "aaaa", "b", std::string(100, 'a')};
    const auto result = manager->score("a" + std::string(300, '.'), options);
    ASSERT_TRUE(result.has_value()) << result.error().description();
    EXPECT_EQ(result->logits, (std::vector<float>{1.0F, 2.0F, 0.0F, 48.0F}));
    EXPECT_EQ(result->selectedIndex, 3);
    EXPECT_EQ(result->selectedOption, options[3]);
    EXPECT_TRUE(result->contextWasTruncated);
    EXPECT_EQ(result->truncatedOptionIndices, std::vector<std::int64_t>{3});
    ASSERT_EQ(result->probabilities.size(), 4U);
    ASSERT_EQ(result->rawProbabilities.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        const double expected = std::exp(result->logits[i] - 48.0) /
                                (std::exp(-47.0) + std::exp(-46.0) + std::exp(-48.0) + 1.0);
        EXPECT_NEAR(result->probabilities[i], expected, 1e-7) << i;
        EXPECT_NEAR(result->rawProbabilities[i], expected, 1e-6) << i;
    }

    // Two options, one of them a space.
    const std::vector<std::string> two{" ", "zz"};
    const auto space = manager->score(" ", two);
    ASSERT_TRUE(space.has_value());
    EXPECT_EQ(space->selectedOption, " ");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(manager->score("a", options, stop.get_token()).error(), QuenvaleError::cancelled());
    EXPECT_EQ(manager->score("", options).error(), QuenvaleError::emptyContext());
}

TEST(QuenvaleManager, AModelThatGivesPaddedSlotsMassIsRefusedAfterItRan)
{
    const auto manager = loadManager("Quenvale_leaky.mlmodelc");
    ASSERT_TRUE(manager);
    const std::vector<std::string> options{"a", "b"};
    const auto result = manager->score("a", options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), QuenvaleError::invalidOutput("Padded options received probability mass"));
}

// Temporary folders land in a folder of the test's own, so what is left behind can be seen.
class QuenvalePackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(temporary);
        m_previous = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        ::setenv("TMPDIR", temporary.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_previous) ::setenv("TMPDIR", m_previous->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    // Other libraries may leave their own files in the temporary folder; only ours count.
    bool temporaryIsEmpty() const
    {
        return std::ranges::none_of(fs::directory_iterator(temporary), [](const fs::directory_entry& entry) {
            return entry.path().filename().string().starts_with("quenvale");
        });
    }

    // A package laid out like a compiled model; `linked` keeps the graph in "Store" and reaches
    // it through the link "Data" and a linked "model.onnx".
    fs::path makePackage(bool linked)
    {
        const fs::path package = work / "Quenvale.mlpackage";
        fs::create_directories(package);
        const fs::path compiled = kGraphs / "Quenvale_fp16_options32.mlmodelc";
        fs::copy_file(compiled / "coremldata.bin", package / "coremldata.bin");
        if (!linked) {
            fs::copy_file(compiled / "model.onnx", package / "model.onnx");
            return package;
        }
        fs::create_directories(package / "Store");
        fs::copy_file(compiled / "model.onnx", package / "Store" / "model.onnx");
        fs::create_directory_symlink("Store", package / "Data");
        fs::create_symlink("Data/model.onnx", package / "model.onnx");
        return package;
    }

    testing::TemporaryFolder root;
    fs::path temporary = root / "tmp";
    fs::path work = root / "work";

private:
    std::optional<std::string> m_previous;
};

TEST_F(QuenvalePackageTest, APackageWithoutLinksIsCompiledWhereItLies)
{
    const fs::path package = makePackage(false);
    const auto prepared = QuenvalePackage::prepare(package);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->url, fs::canonical(package));
    EXPECT_FALSE(prepared->temporaryDirectory.has_value());
    EXPECT_TRUE(temporaryIsEmpty());

    for (const std::string& location : {package.string(), "file://" + package.string()}) {
        auto manager = QuenvaleManager::loadFrom(location, MLComputeUnits::cpuOnly);
        ASSERT_TRUE(manager.has_value()) << manager.error().description();
        const std::vector<std::string> options{"x", "yy"};
        EXPECT_TRUE((*manager)->score("y", options).has_value());
    }
    // The compiled copy is not kept beside the package either.
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
}

TEST_F(QuenvalePackageTest, LinksAreResolvedIntoAPrivateCopyThatIsRemoved)
{
    const fs::path package = makePackage(true);
    auto prepared = QuenvalePackage::prepare(package);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().description();
    ASSERT_TRUE(prepared->temporaryDirectory.has_value());
    EXPECT_EQ(prepared->url, *prepared->temporaryDirectory / "Quenvale.mlpackage");
    struct stat info{};
    ASSERT_EQ(::stat(prepared->temporaryDirectory->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(prepared->url / "Data")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prepared->url / "Data" / "model.onnx")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prepared->url / "model.onnx")));
    prepared->cleanup();
    EXPECT_TRUE(temporaryIsEmpty());

    auto manager = QuenvaleManager::loadFrom(package.string(), MLComputeUnits::cpuOnly);
    ASSERT_TRUE(manager.has_value()) << manager.error().description();
    EXPECT_TRUE(temporaryIsEmpty());

    // A compile that fails removes the copy too.
    fs::remove(package / "Store" / "model.onnx");
    fs::create_directories(package / "Store" / "model.onnx");
    EXPECT_FALSE(QuenvaleManager::loadFrom(package.string(), MLComputeUnits::cpuOnly).has_value());
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(QuenvalePackageTest, UnsafePackagesAreRefusedAndLeaveNothing)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& package)> spoil;
        const char* error;
    };
    const std::vector<Case> cases{
        {"a link to a parent folder", [](const fs::path& p) { fs::create_directory_symlink("..", p / "Store" / "loop"); },
         "Package contains a symbolic-link cycle"},
        {"a link leaving the package",
         [this](const fs::path& p) {
             fs::create_directories(work / "elsewhere");
             fs::create_directory_symlink(work / "elsewhere", p / "Store" / "outside");
         },
         "Package contains a link outside the package"},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo((p / "Store" / "pipe").c_str(), 0600), 0); },
         "Package contains an entry that is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        const fs::path package = makePackage(true);
        c.spoil(package);
        const auto prepared = QuenvalePackage::prepare(package);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error(), QuenvaleError::invalidModel(c.error));
        EXPECT_TRUE(temporaryIsEmpty());
        const auto loaded = QuenvaleManager::loadFrom(package.string(), MLComputeUnits::cpuOnly);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), QuenvaleError::invalidModel(c.error));
    }
}

TEST(QuenvaleManager, OnlyLocalModelFilesAreLoaded)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://example.com/Quenvale.mlmodelc", "A local file URL is required"},
        {(kGraphs / "Quenvale.mlmodel").string(), "Expected a .mlpackage or .mlmodelc URL"},
        {(kGraphs / "Quenvale.MLPACKAGE").string(), "Expected a .mlpackage or .mlmodelc URL"},
    };
    for (const auto& [location, error] : cases) {
        SCOPED_TRACE(location);
        const auto loaded = QuenvaleManager::loadFrom(location, MLComputeUnits::cpuOnly);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), QuenvaleError::invalidModel(error));
        EXPECT_EQ(loaded.error().description(), "Invalid QUENVALE model: " + error);
    }
}

}  // namespace
}  // namespace vocalbrook
