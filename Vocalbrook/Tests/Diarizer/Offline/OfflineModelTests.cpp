#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerModels.h>
#include <Vocalbrook/Diarizer/Offline/Extraction/PLDATransform.h>

#include "../Support/OfflineStandIns.h"
#include <OnnxTestModels.h>
#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<MLModel> loadModel(const fs::path& folder)
{
    auto model = MLModel::load(folder);
    EXPECT_TRUE(model) << (model ? "" : model.error().userMessage());
    return model ? *model : nullptr;
}

std::vector<float> ramp(std::size_t length, float start)
{
    std::vector<float> values(length);
    for (std::size_t i = 0; i < length; ++i) values[i] = start + 0.01f * static_cast<float>(i);
    return values;
}

class OfflineBundle : public ::testing::Test {
protected:
    void SetUp() override { ModelHub::setOfflineMode(true); }
    void TearDown() override { ModelHub::setOfflineMode(false); }
    vbt::TemporaryFolder folder;
};

}  // namespace

TEST_F(OfflineBundle, LoadsTheFourModelsAndPsiThroughTheHub)
{
    vbt::writeOfflineBundle(folder.path());
    vbt::ScopedLogCapture logs;
    const auto models = OfflineDiarizerModels::load(folder.path());
    ASSERT_TRUE(models) << userMessage(models.error());
    EXPECT_EQ(models->pldaPsi, std::vector<double>(128, 2.0));
    EXPECT_EQ(models->fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models->segmentationModel->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_GT(models->compilationDuration, 0.0);
    bool ready = false;
    for (const auto& message : logs.sink().messages("OfflineDiarizerModels"))
        ready |= message.starts_with("Offline diarization models ready (compile: ")
            && message.ends_with("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)");
    EXPECT_TRUE(ready);

    // A psi VBx cannot use is refused at load, after both model groups loaded.
    std::ofstream(folder / "speaker-diarization" / "plda-parameters.json") << vbt::pldaParametersJson(std::vector<float>(100, 1.0f));
    const auto shortPsi = OfflineDiarizerModels::load(folder.path());
    ASSERT_FALSE(shortPsi);
    EXPECT_EQ(userMessage(shortPsi.error()), "Processing failed: PLDA psi tensor has 100 values, expected 128");
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder / "nothing").error().userMessage(),
              "Processing failed: PLDA parameters file not found in " + (folder / "nothing").string());
}

TEST_F(OfflineBundle, PsiDocumentRules)
{
    const auto write = [&](const fs::path& where, const std::string& text) {
        fs::create_directories(where);
        std::ofstream(where / "plda-parameters.json") << text;
    };
    const auto base64Document = [](const std::string& data) {
        return R"({"tensors": {"psi": {"data_base64": )" + data + "}}}";
    };
    struct Case {
        const char* name;
        std::string document;
        std::string failure;  // empty: loads 128 values
    };
    const Case cases[] = {
        {"128 values in broken lines", vbt::pldaParametersJson(std::vector<float>(128, 0.5f)), ""},
        {"9 bytes are 2 values, not the 128 VBx needs", base64Document("\"AAAAAAAAAAAA\""),
         "PLDA psi tensor has 2 values, expected 128"},
        {"100 values", vbt::pldaParametersJson(std::vector<float>(100, 1.0f)), "PLDA psi tensor has 100 values, expected 128"},
        {"3 bytes", base64Document("\"AAAA\""), "PLDA psi tensor is empty"},
        {"empty text", base64Document("\"\""), "PLDA psi tensor is empty"},
        {"a number", base64Document("12"), "Failed to decode PLDA psi parameters"},
        {"no tensors", R"({"psi": {}})", "Failed to decode PLDA psi parameters"},
        {"a list at the root", "[1, 2]", "Failed to decode PLDA psi parameters"},
        {"a lone symbol", base64Document("\"AAAAA\""), "Failed to decode PLDA psi parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vbt::TemporaryFolder root;
        write(root.path(), c.document);
        const auto psi = OfflineDiarizerModels::loadPLDAPsi(root.path());
        if (c.failure.empty()) {
            ASSERT_TRUE(psi) << psi.error().userMessage();
            EXPECT_EQ(psi->size(), 128u);
            EXPECT_EQ(psi->front(), 0.5);
        } else {
            ASSERT_FALSE(psi);
            EXPECT_EQ(psi.error(), OfflineDiarizationError::processingFailed(c.failure));
        }
    }

    // The folder's own copy comes first, then the repository folders in their order.
    write(folder / "speaker-diarization-offline", vbt::pldaParametersJson(std::vector<float>(128, 3.0f)));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path())->front(), 3.0);
    write(folder / "speaker-diarization", vbt::pldaParametersJson(std::vector<float>(128, 2.0f)));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path())->front(), 2.0);
    write(folder.path(), vbt::pldaParametersJson(std::vector<float>(128, 1.0f)));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path())->front(), 1.0);
}

TEST(PLDATransform, ProjectsInBatchesAndRefusesShortOutputs)
{
    vbt::TemporaryFolder folder;
    const PLDATransform plda(loadModel(vbt::writeCompiledModel(folder.path(), "PldaRho.mlmodelc", vbt::pldaRhoGraph(),
                                                               vbt::pldaRhoDescription())),
                             std::vector<double>(128, 2.0));
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{})->empty());

    std::vector<std::vector<float>> embeddings;
    for (int i = 0; i < 33; ++i) embeddings.push_back(ramp(256, static_cast<float>(i)));
    const auto rows = plda.transform(embeddings);
    ASSERT_TRUE(rows) << userMessage(rows.error());
    ASSERT_EQ(rows->size(), 33u);
    for (const std::size_t i : {0u, 31u, 32u}) {
        ASSERT_EQ((*rows)[i].size(), 128u);
        EXPECT_FLOAT_EQ(static_cast<float>((*rows)[i][5]), 3.0f * (embeddings[i][10] + embeddings[i][11]));
    }
    const auto single = plda.transform(std::span<const float>(embeddings[32]));
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, (*rows)[32]);

    embeddings[7].pop_back();
    const auto wrong = plda.transform(embeddings);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(userMessage(wrong.error()), "Invalid configuration: Expected 256-dim embeddings, got 255");
    EXPECT_EQ(userMessage(plda.transform(std::span<const float>(embeddings[7])).error()),
              "Invalid configuration: Expected 256-dim embedding, got 255");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(std::holds_alternative<CancellationError>(plda.transform(std::vector<std::vector<float>>{ramp(256, 0)}, stop.get_token()).error()));

    const PLDATransform shortRho(loadModel(vbt::writeCompiledModel(folder.path(), "Short.mlmodelc", vbt::pldaRhoGraph(127),
                                                                   vbt::pldaRhoDescription(127))),
                                 {});
    const auto refused = shortRho.transform(std::vector<std::vector<float>>{ramp(256, 0)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(userMessage(refused.error()), "Processing failed: PldaRho model produced 127 values for 1 embeddings");
}

TEST(PLDATransform, CosineScore)
{
    std::vector<double> a(128), negated(128), zero(128, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::sin(static_cast<double>(i)) + 0.1;
        negated[i] = -a[i];
    }
    const std::vector<double> short1(127, 1.0), short2(127, 1.0);
    EXPECT_NEAR(PLDATransform::score(a, a), 1.0, 1e-12);
    EXPECT_NEAR(PLDATransform::score(a, negated), -1.0, 1e-12);
    EXPECT_EQ(PLDATransform::score(zero, a), 0.0);
    EXPECT_EQ(PLDATransform::score(short1, short2), 0.0);
}
