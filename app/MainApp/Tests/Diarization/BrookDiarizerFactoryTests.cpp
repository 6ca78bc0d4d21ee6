#include "Diarization/BrookDiarizer.h"
#include "Diarization/BrookDiarizerFactory.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(BrookDiarizerFactory, FreshOfflineDiarizerWithTheTuningOfThatMoment)
{
    TemporaryFolder folder;
    AppSettings settings(SettingsFile::open(folder / "settings.json"), folder / "store", "com.tallyhollow.tests.diarization");
    const BrookDiarizerFactory factory(settings, std::make_shared<UnavailablePinnedModelRuntime>());
    EXPECT_EQ(BrookDiarizerFactory::tuning(settings), OfflineDiarizerTuning{}) << "the settings' defaults are the tuning's";

    settings.setClusterThreshold(0.7);
    settings.setExcludeOverlap(false);
    const auto tuning = BrookDiarizerFactory::tuning(settings);
    EXPECT_EQ(tuning.clusterThreshold, 0.7);
    EXPECT_FALSE(tuning.excludeOverlap);
    EXPECT_EQ(tuning.stepRatio, 0.2);
    EXPECT_FALSE(tuning.zeroVoteReembedEnabled);
    EXPECT_TRUE(tuning.autoRefineEnabled);
    EXPECT_EQ(tuning.minClusterChunkFraction, 0.0);

    const auto first = factory.make(DiarizerMode::sortformer);
    const auto second = factory.make(DiarizerMode::offline);
    const auto repair = factory.makeForSpeakerRepair();
    EXPECT_NE(first.get(), second.get());
    for (const auto* made : {first.get(), second.get(), repair.get()}) {
        const auto* diarizer = dynamic_cast<const BrookDiarizer*>(made);
        ASSERT_NE(diarizer, nullptr);
        EXPECT_EQ(diarizer->mode(), DiarizerMode::offline);
    }
}

}  // namespace
