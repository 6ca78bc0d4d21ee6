#include "Meetings/Operations/MeetingStageRunner.h"

#include <gtest/gtest.h>

namespace {

using Outcome = MeetingStageRunOutcome;
using Refusal = MeetingStageRunRefusal;

const Outcome started {Outcome::Kind::started};
const Outcome reviewStarted {Outcome::Kind::speakerReviewStarted};

// What the runner asked of the services, in order.
struct Services {
    std::optional<MeetingReprocessRefusal> reprocessAnswer;
    bool regenerationStarts = true;
    bool holdReleases = true;
    bool importRetries = true;
    bool jobWaitsForNames = false;
    std::vector<std::string> calls;

    MeetingStageRunner runner()
    {
        return MeetingStageRunner {
            .reprocess = [this](const MeetingRecord&) { calls.push_back("reprocess"); return reprocessAnswer; },
            .startSpeakerReview = [this](const std::string&) { calls.push_back("review"); },
            .nameWaitingSpeakers = [this](const std::string&) { calls.push_back("naming"); return jobWaitsForNames; },
            .startProtocolRegeneration = [this](const std::string&) { calls.push_back("regenerate"); return regenerationStarts; },
            .clearProtocolRegenerationFailure = [this](const std::string&) { calls.push_back("clear"); },
            .depthProvider = [] { return ProcessingDepth::protocolFull; },
            .releaseHold = [this](const std::string&) { calls.push_back("release"); return holdReleases; },
            .retryImport = [this](const std::string&) { calls.push_back("retryImport"); return importRetries; },
        };
    }
};

MeetingRecord processed()
{
    MeetingRecord record;
    record.slug = "m";
    record.hasAudio = true;
    record.hasTranscript = true;
    record.hasSpeakers = true;
    record.hasProtocol = true;
    return record;
}

TEST(MeetingStageRunner, HandsEachRunnableStageToItsServiceAndRefusesTheRest)
{
    struct Case {
        const char* name;
        std::function<void(MeetingRecord&, Services&)> setUp;
        MeetingStage stage;
        MeetingStageRuntimes runtime;
        bool canRun;
        Outcome outcome;
        std::vector<std::string> calls;
    };
    const auto failedRecording = MeetingStageRuntimes {{MeetingStage::recording,
                                                        MeetingStageRuntime::failed(MeetingStageFailure::interrupted)}};
    const Case cases[] = {
        {"summary for another template", [](MeetingRecord& r, Services&) { r.protocolTemplateID = "t"; },
         MeetingStage::protocolDoc, {}, true, started, {"regenerate"}},
        {"summary already regenerating",
         [](MeetingRecord& r, Services& s) { r.protocolTemplateID = "t"; s.regenerationStarts = false; },
         MeetingStage::protocolDoc, {}, true, Outcome::refused(Refusal::alreadyRunning), {"regenerate"}},
        {"speakers done", [](MeetingRecord&, Services&) {}, MeetingStage::speakers, {}, false,
         Outcome::refused(Refusal::notRunnable), {}},
        {"speakers awaiting names, no job waits", [](MeetingRecord& r, Services&) { r.awaitingSpeakerNames = true; },
         MeetingStage::speakers, {}, true, reviewStarted, {"naming", "review"}},
        // Its job's naming ends the wait; a review of the stored meeting would leave it waiting.
        {"speakers awaiting names of a waiting job",
         [](MeetingRecord& r, Services& s) {
             r.awaitingSpeakerNames = true;
             r.liveStage = MeetingStage::speakers;
             r.liveAwaitingNames = true;
             s.jobWaitsForNames = true;
         },
         MeetingStage::speakers, {}, true, started, {"naming"}},
        {"transcript missing", [](MeetingRecord& r, Services&) { r.hasTranscript = false; }, MeetingStage::transcript,
         {}, true, started, {"reprocess", "clear"}},
        {"transcript audio coming back",
         [](MeetingRecord& r, Services& s) { r.hasTranscript = false; s.reprocessAnswer = MeetingReprocessRefusal::alreadyQueued; },
         MeetingStage::transcript, {}, true, Outcome::refused(Refusal::alreadyQueued), {"reprocess"}},
        {"summary held on low battery",
         [](MeetingRecord& r, Services&) { r.liveStage = MeetingStage::protocolDoc; r.liveHold = ProcessingHold::lowBattery(15); },
         MeetingStage::protocolDoc, {}, true, started, {"release"}},
        {"summary held, no held job",
         [](MeetingRecord& r, Services& s) {
             r.liveStage = MeetingStage::protocolDoc;
             r.liveHold = ProcessingHold::lowBattery(15);
             s.holdReleases = false;
         },
         MeetingStage::protocolDoc, {}, true, Outcome::refused(Refusal::notRunnable), {"release"}},
        {"speakers held by the locked vault",
         [](MeetingRecord& r, Services& s) {
             r.liveStage = MeetingStage::speakers;
             r.liveHold = ProcessingHold::vaultLocked();
             s.holdReleases = false;
         },
         MeetingStage::speakers, {}, false, Outcome::refused(Refusal::notRunnable), {"release"}},
        {"incomplete import", [](MeetingRecord& r, Services&) { r.importIncomplete = true; }, MeetingStage::recording,
         {}, true, started, {"retryImport"}},
        {"recording failed otherwise", [](MeetingRecord& r, Services&) { r.hasAudio = false; }, MeetingStage::recording,
         failedRecording, false, Outcome::refused(Refusal::notRunnable), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingRecord record = processed();
        Services services;
        c.setUp(record, services);
        const MeetingStageRunner runner = services.runner();
        EXPECT_EQ(runner.canRun(c.stage, record), c.canRun);
        EXPECT_TRUE(services.calls.empty());  // asking never starts anything
        EXPECT_EQ(runner.run(c.stage, record, c.runtime), c.outcome);
        EXPECT_EQ(services.calls, c.calls);
    }
}

TEST(MeetingStageRunner, ResumesAtTheHeadlineAndRefusesWithoutAServiceOrAStep)
{
    Services services;
    const MeetingStageRunner runner = services.runner();
    EXPECT_EQ(runner.resume(processed()), Outcome::refused(Refusal::notRunnable));  // all settled

    MeetingRecord awaiting = processed();
    awaiting.hasProtocol = false;
    awaiting.awaitingSpeakerNames = true;
    EXPECT_EQ(runner.resume(awaiting), reviewStarted);  // the speakers come before the missing summary
    EXPECT_EQ(services.calls, (std::vector<std::string> {"naming", "review"}));

    // A stage whose service this build lacks is refused, never reported as started.
    MeetingStageRunner lacking = runner;
    lacking.startSpeakerReview = nullptr;
    lacking.nameWaitingSpeakers = nullptr;
    EXPECT_EQ(lacking.resume(awaiting), Outcome::refused(Refusal::notRunnable));
    EXPECT_EQ(services.calls.size(), 2u);
}

TEST(MeetingStageRunner, OffersNoStageWhoseServiceThisBuildLacks)
{
    // As the application is wired today: no reprocessing, no speaker repair, no import retry.
    Services services;
    MeetingStageRunner runner = services.runner();
    runner.reprocess = nullptr;
    runner.startSpeakerReview = nullptr;
    runner.retryImport = nullptr;

    MeetingRecord untranscribed = processed();
    untranscribed.hasTranscript = false;
    MeetingRecord awaiting = processed();
    awaiting.awaitingSpeakerNames = true;
    MeetingRecord incomplete = processed();
    incomplete.importIncomplete = true;
    MeetingRecord otherTemplate = processed();
    otherTemplate.protocolTemplateID = "t";
    MeetingRecord held = processed();
    held.liveStage = MeetingStage::protocolDoc;
    held.liveHold = ProcessingHold::lowBattery(15);

    EXPECT_FALSE(runner.canRun(MeetingStage::transcript, untranscribed));
    EXPECT_FALSE(runner.canRun(MeetingStage::speakers, awaiting));
    EXPECT_FALSE(runner.canRun(MeetingStage::recording, incomplete));
    EXPECT_TRUE(runner.canRun(MeetingStage::protocolDoc, otherTemplate));
    EXPECT_TRUE(runner.canRun(MeetingStage::protocolDoc, held));
    runner.releaseHold = nullptr;
    EXPECT_FALSE(runner.canRun(MeetingStage::protocolDoc, held));
}

}  // namespace
