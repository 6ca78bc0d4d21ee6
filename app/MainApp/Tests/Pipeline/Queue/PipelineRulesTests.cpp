#include "Pipeline/Queue/PipelineRules.h"
#include "Pipeline/Queue/PipelineQueueSettings.h"

#include <gtest/gtest.h>

namespace {

using K = StageRecordWrite::Kind;
using S = JobState;

}  // namespace

TEST(StageRecordPolicy, WriteForEachChange)
{
    struct Case {
        S from;
        S to;
        std::optional<StageRecordWrite> write;
    };
    const Case cases[] = {
        {S::waiting, S::storing, StageRecordWrite {K::running, MeetingStage::recording}},
        {S::storing, S::waiting, std::nullopt},
        {S::waiting, S::transcribing, StageRecordWrite {K::running, MeetingStage::transcript}},
        {S::transcribing, S::diarizing, StageRecordWrite {K::running, MeetingStage::speakers}},
        // Waiting for names is not running: a restart must not find it interrupted.
        {S::diarizing, S::speakerNamingPending, StageRecordWrite {K::waiting, MeetingStage::speakers}},
        {S::speakerNamingPending, S::generatingProtocol, StageRecordWrite {K::running, MeetingStage::protocolDoc}},
        {S::generatingProtocol, S::done, StageRecordWrite {K::clear, MeetingStage::recording}},
        {S::storing, S::error, StageRecordWrite {K::failed, MeetingStage::recording}},
        {S::transcribing, S::error, StageRecordWrite {K::failed, MeetingStage::transcript}},
        {S::diarizing, S::error, StageRecordWrite {K::failed, MeetingStage::speakers}},
        {S::speakerNamingPending, S::error, StageRecordWrite {K::failed, MeetingStage::speakers}},
        {S::generatingProtocol, S::error, StageRecordWrite {K::failed, MeetingStage::protocolDoc}},
        {S::waiting, S::error, std::nullopt},
        {S::error, S::error, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(StageRecordPolicy::write(c.from, c.to), c.write);
    }
}

TEST(StageRecordPolicy, FailureClassification)
{
    struct Case {
        std::optional<std::string> text;
        MeetingStageFailure failure;
    };
    const Case cases[] = {
        {std::nullopt, MeetingStageFailure::unknown},
        {"Empty transcript", MeetingStageFailure::emptyTranscript},
        {"Empty transcript.", MeetingStageFailure::unknown},
        {"Transcript unavailable. Transcribe this recording again.", MeetingStageFailure::inputUnavailable},
        {"Transcript unavailable. Reprocess this recording", MeetingStageFailure::inputUnavailable},
        {"Recording audio is unavailable", MeetingStageFailure::unknown},
        {ModelFailureText::userMessage(ModelFailure::serverUnreachable), MeetingStageFailure::modelServerUnreachable},
        {ModelFailureText::userMessage(ModelFailure::diskFull), MeetingStageFailure::modelDiskFull},
        {ModelFailureText::userMessage(ModelFailure::damagedFiles), MeetingStageFailure::modelDamaged},
        {ModelFailureText::userMessage(ModelFailure::loadFailed), MeetingStageFailure::modelLoadFailed},
        {"Transcription model not loaded", MeetingStageFailure::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(StageRecordPolicy::failure(c.text), c.failure);
    }
}

TEST(PipelineLaunchPolicy, BuildsAtLaunchOnlyWhenWorkWaitsAndTheVaultIsOpen)
{
    using D = PipelineLaunchPolicy::Decision;
    struct Case {
        const char* name;
        PipelineLaunchState state;
        D decision;
    };
    const Case cases[] = {
        {"nothing pending", {0, false, false}, D::buildOnFirstUse},
        {"an unfinished job", {1, false, false}, D::buildNow},
        {"a recording to recover", {0, true, false}, D::buildNow},
        {"locked, with work", {2, true, true}, D::buildOnFirstUse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PipelineLaunchPolicy::decide(c.state), c.decision);
    }
    // Every state but done and error still has something ahead of it, waiting for names included.
    const S saved[] = {S::storing,    S::waiting, S::transcribing, S::diarizing, S::generatingProtocol,
                       S::speakerNamingPending, S::done, S::error};
    EXPECT_EQ(PipelineLaunchPolicy::unfinished(saved), 6);
    EXPECT_EQ(PipelineLaunchPolicy::unfinished(std::span(saved).last(2)), 0);
}

TEST(PipelineStage, DisabledNotice)
{
    using P = ProcessingDepth;
    using G = PipelineStage;
    struct Case {
        G stage;
        P depth;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {G::transcription, P::transcript, std::nullopt},
        {G::transcription, P::recordOnly,
         "Not used while Processing is Record only. These settings apply again once it includes a transcript."},
        {G::diarization, P::transcript,
         "Not used while Processing is Transcript. These settings apply again once it includes speakers."},
        {G::diarization, P::speakers, std::nullopt},
        {G::protocolGen, P::speakers,
         "Not used while Processing is Transcript + speakers. These settings apply again once it includes a summary."},
        {G::protocolGen, P::protocolFull, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(disabledNotice(c.stage, c.depth), c.notice);
    }
}

TEST(MenuBarJob, PreferenceOrder)
{
    const auto job = [](S state, int n) {
        PipelineJob j;
        j.state = state;
        j.meetingTitle = std::to_string(n);
        return j;
    };
    struct Case {
        const char* name;
        std::vector<PipelineJob> jobs;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"failed before queued", {job(S::waiting, 1), job(S::error, 2)}, "2"},
        {"running before naming", {job(S::speakerNamingPending, 1), job(S::generatingProtocol, 2)}, "2"},
        {"transcribing first", {job(S::diarizing, 1), job(S::transcribing, 2)}, "2"},
        {"first in queue order", {job(S::waiting, 1), job(S::waiting, 2)}, "1"},
        {"storing and done never", {job(S::storing, 1), job(S::done, 2)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = menuBarJob(c.jobs);
        EXPECT_EQ(shown ? std::optional(shown->meetingTitle) : std::nullopt, c.shown);
    }
}

TEST(PipelineUserCopy, Warnings)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Mic track diarization failed. Speaker labels reflect remote audio only",
         "Couldn't tell the voices on your microphone apart"},
        {"App track diarization failed. Speaker labels reflect local mic only",
         "Couldn't tell the voices in the app audio apart"},
        {"Diarization failed. Speakers not identified", "Couldn't identify speakers."},
        {"Speaker diarization needs per-utterance timestamps, which the selected transcription engine doesn't "
         "produce. Speakers not labeled",
         "This transcription engine can't tell speakers apart."},
        {"Summary not generated: no local model", "The summary model isn't downloaded yet."},
        {"Summary generation failed, but the transcript is saved",
         "Couldn't generate the summary. The transcript is saved."},
        {"Speaker review could not be kept for later", "Couldn't save speaker review for later. Try again."},
        {"Summary not generated: no local model ", "Summary not generated: no local model "},
        {"diarization failed. Speakers not identified", "diarization failed. Speakers not identified"},
    };
    for (const auto& [stored, shown] : cases) {
        EXPECT_EQ(PipelineUserCopy::warning(stored), shown);
    }
}

TEST(JobStateTerminal, OnlyDoneAndError)
{
    for (const auto s : {S::storing, S::waiting, S::transcribing, S::diarizing, S::generatingProtocol,
                         S::speakerNamingPending}) {
        EXPECT_FALSE(isTerminal(s)) << s;
    }
    EXPECT_TRUE(isTerminal(S::done));
    EXPECT_TRUE(isTerminal(S::error));
}

TEST(PipelineQueueSettingsPolicy, MicLabelAndSpeakerCount)
{
    const std::pair<std::string, std::string> labels[] = {
        {"", "Me"}, {"Remote", "Me"}, {"remote", "remote"}, {"Remote ", "Remote "}, {"Anna", "Anna"}};
    for (const auto& [name, label] : labels) {
        EXPECT_EQ(PipelineQueueSettingsPolicy::micLabel(name), label) << name;
    }
    const std::pair<int, std::optional<int>> counts[] = {{-1, std::nullopt}, {0, std::nullopt}, {1, 1}, {4, 4}};
    for (const auto& [number, exactly] : counts) {
        EXPECT_EQ(PipelineQueueSettingsPolicy::speakerCount(number).exactly, exactly) << number;
    }
}
