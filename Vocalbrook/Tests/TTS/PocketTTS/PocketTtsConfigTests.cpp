#include <Vocalbrook/TTS/PocketTTS/PocketTtsConfig.h>

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

TEST(PocketTtsConfig, LanguagesAndPlacementsFromTheirExactTexts)
{
    EXPECT_EQ(pocketTtsLanguageFromRawValue("french_24l"), PocketTtsLanguage::french24L);
    for (const std::string_view text : {"English", "french", "", "english ", "FRENCH_24L"})
        EXPECT_FALSE(pocketTtsLanguageFromRawValue(text)) << text;
    for (const PocketTtsLanguage language : allPocketTtsLanguages) {
        EXPECT_EQ(pocketTtsLanguageFromRawValue(rawValue(language)), language);
        EXPECT_EQ(repoSubdirectory(language), "v2.1/" + std::string(rawValue(language)));
    }
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::spanish24L), 24);
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::english), 6);
    EXPECT_EQ(pocketTtsPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
    for (const std::string_view text : {"ANE", "ane_state", "GPU", ""}) EXPECT_FALSE(pocketTtsPlacementFromRawValue(text)) << text;
}

TEST(PocketTtsConfig, ComputeUnitsResolvePerPlacement)
{
    using U = MLComputeUnits;
    using P = PocketTtsModelPlacement;
    struct Case {
        PocketTtsComputeUnits units;
        P placement;
        PocketTtsComputeUnits::Resolved expected;
    };
    const std::vector<Case> cases{
        {PocketTtsComputeUnits::defaults(), P::ane, {U::all, U::cpuAndNeuralEngine, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::defaults(), P::gpu, {U::all, U::all, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::defaults(), P::aneState, {U::all, U::all, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::avoidNeuralEngine(), P::ane, {U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuOnly}},
        {PocketTtsComputeUnits::uniform(U::cpuAndGPU), P::ane, {U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.units.resolved(c.placement), c.expected);
    EXPECT_EQ(PocketTtsComputeUnits::uniform(U::cpuOnly), (PocketTtsComputeUnits{U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly}));
    EXPECT_NE(PocketTtsComputeUnits::uniform(U::cpuOnly), PocketTtsComputeUnits::defaults());
    EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine().mimiEncoder, U::cpuAndGPU);
}

TEST(PocketTtsConfig, LabelsAndErrorTexts)
{
    EXPECT_EQ(pocketTtsLabel(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(pocketTtsLabel(static_cast<MLComputeUnits>(7)), "unknown(7)");
    EXPECT_EQ(PocketTTSError::modelNotFound("mimi_decoder").userMessage(), "Model mimi_decoder not found");
    EXPECT_EQ(PocketTTSError::corruptedModel("x").userMessage(), "Model x is corrupted");
    EXPECT_EQ(PocketTTSError::downloadFailed("x").userMessage(), "Download failed: x");
    EXPECT_EQ(PocketTTSError::processingFailed("x").userMessage(), "Processing failed: x");
}

}  // namespace
}  // namespace vocalbrook
