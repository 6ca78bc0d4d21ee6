#include "App/ActiveStages.h"

#include <gtest/gtest.h>

namespace {

PipelineJob jobOf(std::optional<std::string> slug, JobState state)
{
    PipelineJob job;
    job.id = QUuid::createUuid();
    job.namingSlug = std::move(slug);
    job.state = state;
    return job;
}

struct StateCase {
    JobState state;
    std::optional<MeetingStage> shown;  // none: not listed
};

TEST(ActiveStages, AJobShowsTheStageOfItsOwnState)
{
    const StateCase cases[] = {
        {JobState::storing, MeetingStage::recording},     {JobState::waiting, MeetingStage::transcript},
        {JobState::transcribing, MeetingStage::transcript}, {JobState::diarizing, MeetingStage::speakers},
        {JobState::speakerNamingPending, MeetingStage::speakers}, {JobState::generatingProtocol, MeetingStage::protocolDoc},
        {JobState::done, std::nullopt},                   {JobState::error, std::nullopt},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(toString(c.state));
        const auto stages = ActiveStages::compute({{jobOf("m", c.state)}, {}, {}, {}, {}});
        if (!c.shown) {
            EXPECT_TRUE(stages.empty());
            continue;
        }
        ASSERT_EQ(stages.count("m"), 1U);
        EXPECT_EQ(stages.at("m").stage, *c.shown);
        EXPECT_EQ(stages.at("m").awaitingNames, c.state == JobState::speakerNamingPending);
    }
}

TEST(ActiveStages, AHeldJobShowsTheStageItIsParkedBefore)
{
    const StateCase cases[] = {
        {JobState::storing, MeetingStage::recording},     {JobState::waiting, MeetingStage::transcript},
        {JobState::transcribing, MeetingStage::speakers}, {JobState::diarizing, MeetingStage::protocolDoc},
        {JobState::generatingProtocol, MeetingStage::protocolDoc}, {JobState::speakerNamingPending, MeetingStage::speakers},
        {JobState::done, std::nullopt},                   {JobState::error, std::nullopt},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(toString(c.state));
        // The job's own state says "transcribing"; the parked stage decides what is shown.
        const PipelineJob held = jobOf("m", JobState::transcribing);
        const auto stages = ActiveStages::compute({{held}, held.id, c.state, ProcessingHold::thermal(),
                                                   [&held](const QUuid& id) { return id == held.id; }});
        if (!c.shown) {
            EXPECT_TRUE(stages.empty());
            continue;
        }
        EXPECT_EQ(stages.at("m").stage, *c.shown);
        EXPECT_EQ(stages.at("m").hold, ProcessingHold::thermal());
        EXPECT_FALSE(stages.at("m").awaitingNames);
    }
}

TEST(ActiveStages, SlugsHoldsAndRepeats)
{
    const PipelineJob unwritten = jobOf(std::nullopt, JobState::transcribing);
    const PipelineJob first = jobOf("same", JobState::waiting);
    const PipelineJob later = jobOf("same", JobState::speakerNamingPending);
    const PipelineJob other = jobOf("other", JobState::transcribing);
    // A held id without a held stage shows the job's own state; only jobs the queue holds carry the hold.
    const auto stages = ActiveStages::compute({{unwritten, first, later, other}, other.id, std::nullopt,
                                               ProcessingHold::onBattery(),
                                               [&later](const QUuid& id) { return id == later.id; }});

    ASSERT_EQ(stages.size(), 2U);
    EXPECT_EQ(stages.at("same"), (MeetingLiveState {MeetingStage::speakers, ProcessingHold::onBattery(), true}));
    EXPECT_EQ(stages.at("other"), (MeetingLiveState {MeetingStage::transcript, std::nullopt, false}));
}

}  // namespace
