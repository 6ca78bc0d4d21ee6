#include "Meetings/Operations/MeetingStagePresentation.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

namespace {

using Step = MeetingStageLadder::Step;
using Status = MeetingStageStatus;
using Style = MeetingStagePresentation::SegmentStyle;

Step step(MeetingStage stage, Status status, bool fromSavedVoices = false, std::int64_t reasons = 0)
{
    return Step {stage, std::move(status), fromSavedVoices, SummaryStaleReasons {reasons}};
}

TEST(MeetingStageLadder, HeadlineAndDeepestCompleted)
{
    MeetingStageInputs transcriptOnly;
    transcriptOnly.hasAudio = transcriptOnly.hasTranscript = true;
    const auto settled = MeetingStageState::ladder(transcriptOnly, ProcessingDepth::transcript, {});
    EXPECT_EQ(settled.headline(), std::nullopt);
    EXPECT_EQ(settled.deepestCompleted(), MeetingStage::transcript);

    transcriptOnly.hasSpeakers = true;
    const auto full = MeetingStageState::ladder(transcriptOnly, ProcessingDepth::protocolFull, {});
    ASSERT_TRUE(full.headline());
    EXPECT_EQ(full.headline()->stage, MeetingStage::protocolDoc);
    EXPECT_EQ(full.deepestCompleted(), MeetingStage::speakers);

    MeetingStageInputs gone;
    gone.audioPurgedAt = jsonenc::Timestamp {std::chrono::milliseconds(1)};
    const auto expired = MeetingStageState::ladder(gone, ProcessingDepth::protocolFull, {});
    EXPECT_EQ(expired.headline(), std::nullopt);
    EXPECT_EQ(expired.deepestCompleted(), std::nullopt);

    MeetingStageInputs stale = transcriptOnly;
    stale.speakersReviewedElsewhere = true;
    const auto reviewed = MeetingStageState::ladder(stale, ProcessingDepth::protocolFull, {});
    EXPECT_EQ(reviewed.headline()->stage, MeetingStage::speakers);
    EXPECT_EQ(reviewed.deepestCompleted(), MeetingStage::speakers);
}

TEST(MeetingStagePresentation, WordsEveryStep)
{
    const auto none = std::optional<std::string> {};
    struct Case {
        const char* name;
        Step step;
        bool blocks;
        std::optional<std::string> action;
        std::optional<std::string> detail;
        std::string symbol;
        Style style;
    };
    const std::vector<Case> cases = {
        {"summary failed", step(MeetingStage::protocolDoc, Status::failed(MeetingStageFailure::unknown)), false, "Generate",
         "This step didn't finish", "exclamationmark.triangle", Style::failure},
        {"empty transcript blocking", step(MeetingStage::transcript, Status::failed(MeetingStageFailure::emptyTranscript)),
         true, "Transcribe", "No speech was recognized in this recording, so nothing after it can run",
         "exclamationmark.triangle", Style::failure},
        {"import incomplete", step(MeetingStage::recording, Status::failed(MeetingStageFailure::importIncomplete)), true,
         "Retry Import", "Import incomplete. Restore access to the original files, then retry import, so nothing after it can run",
         "exclamationmark.triangle", Style::failure},
        {"model server out of reach", step(MeetingStage::transcript, Status::failed(MeetingStageFailure::modelServerUnreachable)),
         true, "Retry",
         "Couldn't download the transcription model: the server couldn't be reached. Check the connection, then retry, "
         "so nothing after it can run",
         "exclamationmark.triangle", Style::failure},
        {"model files damaged", step(MeetingStage::transcript, Status::failed(MeetingStageFailure::modelDamaged)), false,
         "Retry", "The transcription model's files are damaged. Retry to download them again", "exclamationmark.triangle",
         Style::failure},
        {"recording interrupted", step(MeetingStage::recording, Status::failed(MeetingStageFailure::interrupted)), false, none,
         "Interrupted: the app closed during this step", "exclamationmark.triangle", Style::failure},
        {"summary input gone", step(MeetingStage::protocolDoc, Status::failed(MeetingStageFailure::inputUnavailable)), false,
         "Generate", "The transcript this step needed was gone", "exclamationmark.triangle", Style::failure},
        {"stale older transcript and template", step(MeetingStage::protocolDoc, Status::stale(), false, 3), false, "Update",
         "Generated from an older transcript", "arrow.triangle.2.circlepath", Style::attention},
        {"stale template", step(MeetingStage::protocolDoc, Status::stale(), false, 2), false, "Update",
         "Written with another template", "arrow.triangle.2.circlepath", Style::attention},
        {"stale language", step(MeetingStage::protocolDoc, Status::stale(), false, 4), false, "Update",
         "Written in another language", "arrow.triangle.2.circlepath", Style::attention},
        {"stale template and language", step(MeetingStage::protocolDoc, Status::stale(), false, 6), false, "Update",
         "Written with another template and language", "arrow.triangle.2.circlepath", Style::attention},
        {"stale speakers", step(MeetingStage::speakers, Status::stale()), false, "Review Speakers",
         "Reviewed in another workspace. Review the speakers again.", "arrow.triangle.2.circlepath", Style::attention},
        {"held by the vault", step(MeetingStage::protocolDoc, Status::held(ProcessingHold::vaultLocked())), false, none,
         "Your meetings are locked. Runs on its own once they are unlocked.", "pause", Style::paused},
        {"held by heat", step(MeetingStage::protocolDoc, Status::held(ProcessingHold::thermal())), false, "Write Up Now",
         "Computer is running hot. Runs on its own once it cools down, or now.", "pause", Style::paused},
        {"transcript held on low battery", step(MeetingStage::transcript, Status::held(ProcessingHold::lowBattery(12))), false,
         "Transcribe", "Battery is at 12%. Runs on its own once your computer is plugged in, or now.", "pause", Style::paused},
        {"from saved voices", step(MeetingStage::speakers, Status::done(), true), false, none, "Named from your saved voices",
         "checkmark", Style::complete},
        {"transcript expired", step(MeetingStage::transcript, Status::expired(std::nullopt)), false, none,
         "Needs the recording, which is no longer here", "", Style::gone},
        {"recording gone, date unknown", step(MeetingStage::recording, Status::expired(std::nullopt)), false, none,
         "No longer on this computer", "", Style::gone},
        {"speakers await names", step(MeetingStage::speakers, Status::available()), false, "Review Speakers",
         "Waiting for names", "exclamationmark", Style::attention},
        {"summary available", step(MeetingStage::protocolDoc, Status::available()), false, "Generate", "Ready to run",
         "exclamationmark", Style::attention},
        {"off", step(MeetingStage::speakers, Status::off()), false, none, "Turned off in Settings", "", Style::skipped},
        {"waiting", step(MeetingStage::transcript, Status::waiting()), false, none, none, "", Style::pending},
        {"running", step(MeetingStage::transcript, Status::running()), false, none, none, "", Style::active},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingStagePresentation::actionTitle(c.step), c.action);
        EXPECT_EQ(MeetingStagePresentation::detail(c.step, c.blocks), c.detail);
        EXPECT_EQ(MeetingStagePresentation::symbol(c.step.status), c.symbol);
        EXPECT_EQ(MeetingStagePresentation::segmentStyle(c.step.status), c.style);
    }
}

TEST(MeetingStagePresentation, TitlesAndTheDeletionDay)
{
    EXPECT_EQ(MeetingStagePresentation::title(MeetingStage::recording), "1 \xC2\xB7 Recording");
    EXPECT_EQ(MeetingStagePresentation::title(MeetingStage::protocolDoc), "4 \xC2\xB7 Summary");

    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale previous = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // 4 March 2026, noon UTC.
    const jsonenc::Timestamp day {std::chrono::milliseconds(1'772'625'600'000)};
    const auto line = MeetingStagePresentation::detail(step(MeetingStage::recording, Status::expired(day)), false);
    icu::Locale::setDefault(previous, status);
    EXPECT_EQ(line, "Deleted on Mar 4, 2026");
}

}  // namespace
