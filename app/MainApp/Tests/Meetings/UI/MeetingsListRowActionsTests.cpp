#include "Meetings/UI/MeetingsListRowActions.h"

#include <gtest/gtest.h>

namespace {

const ObjectCommand* find(const ObjectCommandList& groups, const QString& id)
{
    for (const auto& group : groups) {
        for (const auto& command : group) {
            if (command.a11yID == id) {
                return &command;
            }
            for (const auto& child : command.children) {
                for (const auto& inner : child) {
                    if (inner.a11yID == id) {
                        return &inner;
                    }
                }
            }
        }
    }
    return nullptr;
}

struct Recorder {
    std::vector<std::string> calls;
    MeetingsRowHandlers handlers()
    {
        const auto note = [this](std::string what) {
            return [this, what](const std::string& slug) { calls.push_back(what + ":" + slug); };
        };
        MeetingsRowHandlers h;
        h.runStage = [this](const MeetingRecord& r, MeetingStage s) {
            calls.push_back("run:" + r.slug + ":" + std::string(toString(s)));
        };
        h.openInNewWindow = note("open");
        h.exportMeeting = note("export");
        h.exportAudio = note("audio");
        h.rename = note("rename");
        h.renameWithAI = note("ai");
        h.restorePreviousTitle = note("restore");
        h.editSpeakers = note("speakers");
        h.updateSummary = note("summary");
        h.move = [this](const std::string& slug, const WorkspaceID& to) { calls.push_back("move:" + slug + ":" + to.rawValue); };
        h.requestDelete = note("delete");
        return h;
    }
};

MeetingRecord meeting(bool transcript, bool summary)
{
    MeetingRecord r;
    r.slug = "m";
    r.title = "M";
    r.workspaceID = WorkspaceID::personal();
    r.hasTranscript = transcript;
    r.hasProtocol = summary;
    return r;
}

TEST(MeetingsRowActions, EnablingFollowsTheMeetingAndWhatRunsForIt)
{
    struct Case {
        const char* name;
        MeetingRecord record;
        bool canRedo;
        bool exportOn, speakersOn, aiOn, summaryOn, restoreOn, audioOn;
    };
    MeetingRecord busy = meeting(true, true);
    busy.liveStage = MeetingStage::speakers;
    MeetingRecord renamed = meeting(true, true);
    renamed.autoTitle = "Earlier";
    renamed.mixURL = "/tmp/m.wav";
    const Case cases[] = {
        {"transcript only", meeting(true, false), false, true, true, false, false, false, false},
        {"neither", meeting(false, false), false, false, false, false, false, false, false},
        {"summary", meeting(true, true), true, true, true, true, true, false, false},
        {"summary while a suggestion runs", meeting(true, true), false, true, true, false, false, false, false},
        {"summary while the pipeline works on it", busy, true, true, true, true, false, false, false},
        {"earlier title and a mix", renamed, true, true, true, true, true, true, true},
    };
    Recorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MeetingsRowContext context {std::nullopt, c.canRedo, false, {}};
        const auto groups = MeetingCommands::groups(c.record, meetingsRowActions(c.record, context, recorder.handlers()));
        EXPECT_EQ(find(groups, "meetings-export")->isEnabled, c.exportOn);
        EXPECT_EQ(find(groups, "meetings-edit-speakers")->isEnabled, c.speakersOn);
        EXPECT_EQ(find(groups, "meetings-rename-with-ai")->isEnabled, c.aiOn);
        EXPECT_EQ(find(groups, "meetings-regenerate-summary")->isEnabled, c.summaryOn);
        EXPECT_EQ(find(groups, "meetings-restore-previous-title")->isEnabled, c.restoreOn);
        EXPECT_EQ(find(groups, "meetings-export-audio")->isEnabled, c.audioOn);
        EXPECT_TRUE(find(groups, "meetings-rename")->isEnabled);
        EXPECT_TRUE(find(groups, "meetings-delete")->isEnabled);
        EXPECT_FALSE(find(groups, "meetings-correct")->isEnabled);  // never in the list
        const QString help = c.record.hasProtocol
            ? "Write this meeting's summary again from the stored transcript."
            : "There is no summary yet. Generate it from the Summary tab first.";
        EXPECT_EQ(find(groups, "meetings-regenerate-summary")->help, help);
        EXPECT_EQ(find(groups, "meetings-run-stage-transcript"), nullptr);  // no stage runner
    }
}

TEST(MeetingsRowActions, MoveNeedsAServiceAndAnotherWorkspaceAndCommandsActOnTheirRow)
{
    const std::vector<WorkspaceRecord> one {{WorkspaceID::personal(), "Personal"}};
    const std::vector<WorkspaceRecord> three {{WorkspaceID::personal(), "Personal"}, {WorkspaceID {"w1"}, "One"},
                                              {WorkspaceID {"w2"}, "Two"}};
    const MeetingRecord record = meeting(true, true);
    Recorder recorder;
    EXPECT_EQ(find(MeetingCommands::groups(record, meetingsRowActions(record, {std::nullopt, true, false, three},
                                                                     recorder.handlers())),
                   "meetings-move-to-workspace"),
              nullptr);
    EXPECT_EQ(find(MeetingCommands::groups(record, meetingsRowActions(record, {std::nullopt, true, true, one},
                                                                     recorder.handlers())),
                   "meetings-move-to-workspace"),
              nullptr);
    const auto groups = MeetingCommands::groups(record, meetingsRowActions(record, {std::nullopt, true, true, three},
                                                                         recorder.handlers()));
    const ObjectCommand* menu = find(groups, "meetings-move-to-workspace");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->children.front().size(), 2u);
    EXPECT_EQ(menu->children.front()[0].title, "One");
    find(groups, "meetings-move-target-w2")->perform();
    find(groups, "meetings-rename")->perform();
    find(groups, "meetings-export")->perform();
    find(groups, "meetings-delete")->perform();
    EXPECT_EQ(recorder.calls, (std::vector<std::string> {"move:m:w2", "rename:m", "export:m", "delete:m"}));
}

TEST(MeetingsRowActions, TheStageCommandRunsTheHeadlineStepThroughTheRunner)
{
    // A summary gone stale after its transcript changed.
    MeetingRecord record = meeting(true, true);
    record.hasAudio = true;
    record.hasSpeakers = true;
    record.protocolIsStale = true;
    record.ladder.steps = {{MeetingStage::recording, MeetingStageStatus::done()},
                           {MeetingStage::transcript, MeetingStageStatus::done()},
                           {MeetingStage::speakers, MeetingStageStatus::done()},
                           {MeetingStage::protocolDoc, MeetingStageStatus::stale()}};
    MeetingStageRunner runner;
    runner.startProtocolRegeneration = [](const std::string&) { return true; };
    Recorder recorder;
    EXPECT_EQ(find(MeetingCommands::groups(record, meetingsRowActions(record, {MeetingStageRunner {}, false, false, {}},
                                                                     recorder.handlers())),
                   "meetings-run-stage-protocol"),
              nullptr);  // no service to run it
    const auto groups = MeetingCommands::groups(
        record, meetingsRowActions(record, {runner, false, false, {}}, recorder.handlers()));
    const ObjectCommand* run = find(groups, "meetings-run-stage-protocol");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->title, "Update");
    run->perform();
    EXPECT_EQ(recorder.calls, (std::vector<std::string> {"run:m:protocol"}));
}

}  // namespace
