#include "SetupWizard/DeviceVerdict.h"
#include "SetupWizard/SetupPagePresentation.h"
#include "SetupWizard/SetupSteps.h"
#include "Settings/Store/SettingsFile.h"
#include "Settings/Store/SettingsRecords.h"
#include "Support/Platform/NotificationManager.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

TEST(SetupSteps, RawValuesAndSequences)
{
    EXPECT_EQ(setupStepFromRawValue(2), SetupStep::transfer);
    EXPECT_EQ(setupStepFromRawValue(5), std::nullopt);
    EXPECT_EQ(setupStepFromRawValue(-1), std::nullopt);
    EXPECT_NE(SetupSequence::standard(), SetupSequence::withTransfer());
    EXPECT_EQ(SetupSequence::standard(),
              (SetupSequence {{SetupStep::device, SetupStep::outcome, SetupStep::microphone, SetupStep::depth}}));
}

TEST(SetupGuideCopy, StepCounter)
{
    struct Case {
        SetupStep step;
        SetupSequence sequence;
        const char* text;
    };
    const Case cases[] = {
        {SetupStep::transfer, SetupSequence::standard(), "Step 1 of 4"},  // outside the sequence
        {SetupStep::depth, SetupSequence::withTransfer(), "Step 5 of 5"},
        {SetupStep::device, SetupSequence::standard(), "Step 1 of 4"},
        {SetupStep::outcome, SetupSequence::standard(), "Step 2 of 4"},
        {SetupStep::microphone, SetupSequence::withTransfer(), "Step 4 of 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SetupGuideCopy::stepCounter(c.step, c.sequence), c.text);
    }
}

TEST(SetupGuideCopy, DeviceDetailIgnoresTheSizeButAfterDownload)
{
    using S = CapabilityStatus;
    const std::optional<std::string> size = "3 GB";
    EXPECT_EQ(SetupGuideCopy::Device::detail(S::ready, size), "Ready now");
    EXPECT_EQ(SetupGuideCopy::Device::detail(S::afterDownload, size), "Works well here, after a one-time 3 GB download");
    EXPECT_EQ(SetupGuideCopy::Device::detail(S::afterDownload, std::nullopt), "Works well here, after a one-time download");
    EXPECT_EQ(SetupGuideCopy::Device::detail(S::tight, size), "Works, but slowly on this computer");
    EXPECT_EQ(SetupGuideCopy::Device::detail(S::unavailable, size), "Needs more memory than this computer has");
}

TEST(SetupGuideCopy, DepthTexts)
{
    EXPECT_EQ(SetupGuideCopy::Depth::detail(ProcessingDepth::speakers, true),
              "Suggested for your computer. You get the conversation in writing, line by line.");
    EXPECT_EQ(SetupGuideCopy::Depth::title(ProcessingDepth::transcript),
              SetupGuideCopy::Depth::title(ProcessingDepth::speakers));
    struct Case {
        double fraction;
        int percent;
    };
    const Case cases[] = {{0.125, 13}, {0.0, 0}, {1.0, 100}, {0.994, 99}, {0.995, 100},
                          {std::numeric_limits<double>::quiet_NaN(), 0}, {1.7, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(SetupGuideCopy::Depth::percent(c.fraction), c.percent);
    }
    EXPECT_EQ(SetupGuideCopy::Depth::progressDetail(13, "3.2 GB"), "13% of 3.2 GB \u00B7 continues in the background");
}

TEST(SetupGuideState, CompletionRecordThroughTheSettingsFile)
{
    TemporaryFolder folder;
    const auto path = folder.path() / "settings.json";
    const jsonenc::Timestamp when {std::chrono::milliseconds(1'700'000'000'000)};
    struct Case {
        const char* name;
        SetupGuideState state;
        bool complete;
    };
    const Case cases[] = {
        {"both absent", {}, false},
        {"version without date", {std::nullopt, "0.1.0"}, false},
        {"date without version", {when, std::nullopt}, true},
        {"both", {when, "0.1.0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SettingsFile file = SettingsFile::open(path);
            SetupGuideState {when, "old"}.persist(file);
            c.state.persist(file);  // an absent field removes its key
            ASSERT_TRUE(file.commit());
        }
        const SetupGuideState read = SetupGuideState::read(SettingsFile::open(path));
        EXPECT_EQ(read, c.state);
        EXPECT_EQ(read.isComplete(), c.complete);
    }

    SettingsFile file = SettingsFile::open(path);
    file.set("setupGuideCompletedAt", std::string("2024-01-01"));
    EXPECT_FALSE(SetupGuideState::read(file).completedAt.has_value());  // a non-date reads absent
}

TEST(SetupOutcomePresentation, Controls)
{
    using C = SetupAskControl;
    EXPECT_EQ(SetupOutcomePresentation::notifications(NotificationAuthorizationStatus::authorized), C::settled);
    EXPECT_EQ(SetupOutcomePresentation::notifications(NotificationAuthorizationStatus::denied), C::openSettings);
    EXPECT_EQ(SetupOutcomePresentation::notifications(NotificationAuthorizationStatus::notDetermined), C::ask);

    struct Case {
        LoginItemStatus status;
        C control;
    };
    const Case cases[] = {{LoginItemStatus::enabled, C::settled},
                          {LoginItemStatus::requiresApproval, C::openSettings},
                          {LoginItemStatus::notRegistered, C::ask},
                          {LoginItemStatus::notFound, C::ask}};
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.status));
        EXPECT_EQ(SetupOutcomePresentation::launchAtLogin(LaunchAtLoginPolicy::presentation(c.status, true)), c.control);
    }
    // Approval wins over an entry that reads as on.
    EXPECT_EQ(SetupOutcomePresentation::launchAtLogin({true, true, std::nullopt, true}), C::openSettings);
}

TEST(SetupDepthPresentation, SummaryRow)
{
    LlamaModelCatalog::Entry entry;
    entry.id = "m";
    entry.sizeGB = "3.2 GB";
    const std::vector catalog {entry};
    DeviceVerdict verdict;
    verdict.recommendedChatModelID = "m";

    const auto row = [&](ProcessingDepth depth, std::map<std::string, LlamaModelState> states, std::string model = "m") {
        return SetupDepthPresentation::summaryRow(depth, verdict, model, states, catalog);
    };
    EXPECT_TRUE(row(ProcessingDepth::protocolFull, {}).shown);
    EXPECT_EQ(row(ProcessingDepth::protocolFull, {}).state, LlamaModelState::missing());
    EXPECT_FALSE(row(ProcessingDepth::speakers, {{"m", LlamaModelState::downloading(0.5)}}).shown);
    EXPECT_FALSE(row(ProcessingDepth::transcript, {}).shown);
    const auto downloading = row(ProcessingDepth::protocolFull, {{"m", LlamaModelState::downloading(0.125)}});
    EXPECT_EQ(downloading.percent, 13);
    EXPECT_EQ(downloading.progressText, "13% of 3.2 GB \u00B7 continues in the background");
    EXPECT_EQ(row(ProcessingDepth::protocolFull, {}, "unknown").sizeText, "");

    verdict.recommendedChatModelID.reset();
    EXPECT_FALSE(row(ProcessingDepth::protocolFull, {}).shown);
    EXPECT_FALSE(row(ProcessingDepth::protocolFull, {}).needsProvider) << "a shipped model can still be fetched";
}

TEST(SetupDepthPresentation, WithoutAShippedSummaryModelSummariesAskForAProvider)
{
    DeviceVerdict verdict;
    verdict.recommendedChatModelID = "gemma4:e2b-it-qat";
    struct Case {
        ProcessingDepth depth;
        ProtocolProvider provider;
        bool needsProvider;
    };
    const Case cases[] = {
        {ProcessingDepth::protocolFull, ProtocolProvider::builtIn, true},
        {ProcessingDepth::protocolFull, ProtocolProvider::openAICompatible, false},
        {ProcessingDepth::protocolFull, ProtocolProvider::claudeCLI, false},
        {ProcessingDepth::speakers, ProtocolProvider::builtIn, false},
        {ProcessingDepth::recordOnly, ProtocolProvider::builtIn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.depth)) + " " + std::string(rawValue(c.provider)));
        const auto row = SetupDepthPresentation::summaryRow(c.depth, verdict, "gemma4:e2b-it-qat", {}, {}, c.provider);
        EXPECT_EQ(row.needsProvider, c.needsProvider);
        if (row.needsProvider) {
            EXPECT_FALSE(row.shown) << "no download offered for a model that is not shipped";
        }
    }
}
