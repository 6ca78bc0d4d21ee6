#include "Meetings/Detail/MeetingCommands.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using S = MeetingStageStatus;
using Stage = MeetingStage;

MeetingRecord record()
{
    MeetingRecord r;
    r.slug = "m";
    r.workspaceID = WorkspaceID::personal();
    return r;
}

const ObjectCommand* find(const ObjectCommandList& groups, const QString& title)
{
    for (const auto& group : groups) {
        for (const auto& command : group) {
            if (command.title == title) {
                return &command;
            }
        }
    }
    return nullptr;
}

std::vector<QStringList> titles(const ObjectCommandList& groups)
{
    std::vector<QStringList> out;
    for (const auto& group : groups) {
        QStringList names;
        for (const auto& command : group) {
            names << command.title;
        }
        out.push_back(names);
    }
    return out;
}

MeetingCommandActions everything()
{
    MeetingCommandActions a;
    const auto nothing = [] {};
    a.openInNewWindow = nothing;
    a.exportMeeting = nothing;
    a.exportAudio = nothing;
    a.rename = nothing;
    a.renameWithAI = nothing;
    a.restorePreviousTitle = nothing;
    a.editSpeakers = nothing;
    a.correct = nothing;
    a.updateSummary = nothing;
    a.deleteMeeting = nothing;
    return a;
}

TEST(MeetingCommands, StageEntryOnlyForARunnableHeadline)
{
    struct Case {
        const char* name;
        std::vector<MeetingStageLadder::Step> steps;
        std::optional<QString> title;
        QString symbol;
    };
    const Case cases[] = {
        {"transcript failed", {{Stage::recording, S::done()}, {Stage::transcript, S::failed(MeetingStageFailure::unknown)}},
         QStringLiteral("Transcribe"), QStringLiteral("play")},
        {"speakers to review", {{Stage::transcript, S::done()}, {Stage::speakers, S::available()}},
         QStringLiteral("Review Speakers"), QStringLiteral("person.2.wave.2")},
        {"all done", {{Stage::transcript, S::done()}}, std::nullopt, {}},
        {"running", {{Stage::transcript, S::running()}}, std::nullopt, {}},
        {"waiting", {{Stage::transcript, S::waiting()}}, std::nullopt, {}},
        {"off and expired", {{Stage::recording, S::expired(std::nullopt)}, {Stage::transcript, S::off()}}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingRecord r = record();
        r.ladder.steps = c.steps;
        std::optional<Stage> ran;
        MeetingCommandActions a;
        a.runStage = [&](Stage stage) { ran = stage; };
        a.canRunStage = [](Stage) { return true; };
        const auto groups = MeetingCommands::groups(r, a);
        ASSERT_EQ(groups.size(), c.title ? 5u : 4u);
        if (c.title) {
            const ObjectCommand& entry = groups.front().front();
            EXPECT_EQ(entry.title, *c.title);
            EXPECT_EQ(entry.systemImage, c.symbol);
            EXPECT_TRUE(entry.isEnabled);
            entry.perform();
            EXPECT_EQ(ran, r.ladder.headline()->stage);
            EXPECT_EQ(entry.a11yID, QStringLiteral("meetings-run-stage-") + QString::fromLatin1(toString(*ran).data()));
        }
    }

    // Without a runner, or when the runner refuses the stage, there is no stage group.
    MeetingRecord r = record();
    r.ladder.steps = {{Stage::transcript, S::failed(MeetingStageFailure::unknown)}};
    MeetingCommandActions refusing;
    refusing.runStage = [](Stage) {};
    EXPECT_EQ(MeetingCommands::groups(r, refusing).size(), 4u);
    EXPECT_EQ(MeetingCommands::groups(r, MeetingCommandActions {}).size(), 4u);
}

TEST(MeetingCommands, EnablingFollowsCallbacksAndTheMeeting)
{
    MeetingRecord transcriptOnly = record();
    transcriptOnly.hasTranscript = true;
    MeetingCommandActions a = everything();
    a.renameWithAIHelp = MeetingCommands::renameWithAIHelp(false);
    a.updateSummaryHelp = MeetingCommands::updateSummaryHelp(false);
    const auto groups = MeetingCommands::groups(transcriptOnly, a);
    const std::vector<QStringList> expectedTitles {
        {"Open in New Window", "Export", "Export Audio"},
        {"Rename", "Rename with AI", "Restore Previous Title"},
        {QString::fromUtf8("Edit Speakers\xE2\x80\xA6"), QString::fromUtf8("Correct\xE2\x80\xA6"), "Update Summary"},
        {"Delete Permanently"},
    };
    EXPECT_EQ(titles(groups), expectedTitles);

    const std::pair<const char*, bool> enabled[] = {
        {"Open in New Window", true},   {"Export", true},       {"Export Audio", false},  // no local mix
        {"Rename", true},               {"Rename with AI", false}, {"Restore Previous Title", false},
        {"Edit Speakers\xE2\x80\xA6", true}, {"Correct\xE2\x80\xA6", true}, {"Update Summary", false},
        {"Delete Permanently", true},
    };
    for (const auto& [title, on] : enabled) {
        SCOPED_TRACE(title);
        const ObjectCommand* entry = find(groups, QString::fromUtf8(title));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->isEnabled, on);
    }
    const QString noSummary = QStringLiteral("There is no summary yet. Generate it from the Summary tab first.");
    EXPECT_EQ(find(groups, "Rename with AI")->help, noSummary);
    EXPECT_EQ(find(groups, "Update Summary")->help, noSummary);
    EXPECT_EQ(find(groups, "Delete Permanently")->role, ObjectCommand::Role::destructive);
    EXPECT_EQ(find(groups, "Export")->role, std::nullopt);

    // Absent callbacks disable whatever the meeting allows; Correct explains why.
    MeetingRecord full = transcriptOnly;
    full.hasProtocol = true;
    full.autoTitle = "Old";
    full.mixURL = std::filesystem::path("/x/mix.wav");
    const auto bare = MeetingCommands::groups(full, MeetingCommandActions {});
    for (const auto& group : bare) {
        for (const auto& command : group) {
            EXPECT_FALSE(command.isEnabled) << command.title.toStdString();
        }
    }
    EXPECT_EQ(find(bare, QString::fromUtf8("Correct\xE2\x80\xA6"))->help,
              QStringLiteral("Select a phrase within one transcript turn first."));
    const auto all = MeetingCommands::groups(full, everything());
    for (const char* title : {"Export Audio", "Rename with AI", "Restore Previous Title", "Update Summary"}) {
        EXPECT_TRUE(find(all, title)->isEnabled) << title;
    }
}

TEST(MeetingCommands, MoveSubmenuListsOtherWorkspaces)
{
    const WorkspaceRecord personal {WorkspaceID::personal(), "Personal", WorkspaceColor::blue};
    const WorkspaceRecord work {WorkspaceID {"W1"}, "Work", WorkspaceColor::coral};
    std::optional<WorkspaceID> movedTo;
    MeetingCommandActions a;
    a.move = [&](const WorkspaceID& id) { movedTo = id; };

    a.moveTargets = {personal};
    EXPECT_FALSE(find(MeetingCommands::groups(record(), a), "Move to Workspace"));

    a.moveTargets = {personal, work};
    const auto groups = MeetingCommands::groups(record(), a);
    const ObjectCommand* submenu = find(groups, "Move to Workspace");
    ASSERT_TRUE(submenu);
    EXPECT_EQ(submenu->a11yID, QStringLiteral("meetings-move-to-workspace"));
    ASSERT_EQ(submenu->children.size(), 1u);
    ASSERT_EQ(submenu->children[0].size(), 1u);
    const ObjectCommand& target = submenu->children[0][0];
    EXPECT_EQ(target.title, QStringLiteral("Work"));
    EXPECT_EQ(target.a11yID, QStringLiteral("meetings-move-target-W1"));
    EXPECT_TRUE(target.image && target.image->contains("svg"));
    target.perform();
    EXPECT_EQ(movedTo, WorkspaceID {"W1"});

    a.move = nullptr;
    EXPECT_FALSE(find(MeetingCommands::groups(record(), a), "Move to Workspace"));
}

TEST(MeetingCommands, RecordingSubmenu)
{
    struct Case {
        const char* name;
        MeetingRecordingMenu menu;
        QStringList titles;
    };
    const Case cases[] = {
        {"nothing to offer", {}, {}},
        {"a transfer alone offers nothing", {.transferRunning = true}, {}},
        {"local, no destination", {.needsDestinationSetup = true, .canExportAudio = true},
         {"Set Up Destination", "Export Audio"}},
        {"local, a destination", {.canMove = true, .destinationName = "NAS", .canExportAudio = true},
         {"Move to NAS", "Export Audio"}},
        {"moving", {.transferRunning = true, .canMove = true, .destinationName = "NAS", .canExportAudio = true},
         {"Cancel Move", "Move to NAS", "Export Audio"}},
        {"moved, readable in place", {.canExportAudio = true}, {"Export Audio"}},
        {"moved, must download", {.canDownload = true, .canExportAudio = true}, {"Download", "Export Audio"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = MeetingCommands::recording(c.menu);
        if (c.titles.isEmpty()) {
            EXPECT_TRUE(groups.empty());
        } else {
            EXPECT_EQ(titles(groups), std::vector<QStringList> {c.titles});
        }
    }

    int downloads = 0, exports = 0;
    MeetingRecordingMenu menu {.canDownload = true, .canExportAudio = true};
    menu.download = [&] { ++downloads; };
    menu.downloadThenExport = [&] { ++exports; };
    const auto offered = MeetingCommands::recording(menu);
    for (const auto& command : offered.front()) {
        command.perform();
    }
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(exports, 1);

    // The open group shows the submenu only when it has groups.
    MeetingCommandActions a;
    a.recording = RecordingCommands::submenu({});
    EXPECT_EQ(titles(MeetingCommands::groups(record(), a))[0], (QStringList {"Open in New Window", "Export"}));
    a.recording = RecordingCommands::submenu(MeetingCommands::recording(menu));
    const ObjectCommand* recording = find(MeetingCommands::groups(record(), a), "Recording");
    ASSERT_TRUE(recording);
    EXPECT_TRUE(recording->isEnabled);
    EXPECT_EQ(recording->systemImage, QStringLiteral("recordingtape"));
}

TEST(MeetingCommands, RedoingOutputsWaitsForRunningWork)
{
    MeetingRecord r = record();
    r.hasProtocol = true;
    EXPECT_TRUE(MeetingCommands::canRedoOutputs(r, {}, {"other"}));
    EXPECT_FALSE(MeetingCommands::canRedoOutputs(r, {"m"}, {}));
    EXPECT_FALSE(MeetingCommands::canRedoOutputs(r, {}, {"m"}));
    r.hasProtocol = false;
    EXPECT_FALSE(MeetingCommands::canRedoOutputs(r, {}, {}));
}

}  // namespace
