#include "Support/A11yID.h"

#include <gtest/gtest.h>

namespace {

TEST(A11yID, BuildersFormTheirIdentifiers)
{
    EXPECT_EQ(A11yID::workspaceColorSwatch("graphite"), "workspace-color-graphite");
    EXPECT_EQ(A11yID::meetingsRunStage("protocolDoc"), "meetings-run-stage-protocol");
    EXPECT_EQ(A11yID::meetingsRunStage("speakers"), "meetings-run-stage-speakers");
    EXPECT_EQ(A11yID::separateSamplePicker("a", 3), "separate-sample-picker-a-3");
    EXPECT_EQ(A11yID::remoteProcessingReviewButton("askIndexing"), "remoteProcessingReview-askIndexing");
    EXPECT_EQ(A11yID::remoteProcessingConfirmedNote("summaryGeneration"), "remoteProcessingConfirmed-summaryGeneration");
    EXPECT_EQ(A11yID::searchPaletteScope("Summaries"), "search-palette-scope-summaries");
}

}  // namespace
