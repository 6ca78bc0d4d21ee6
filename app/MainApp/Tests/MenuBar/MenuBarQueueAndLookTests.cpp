#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"
#include "MenuBar/JobRowPresentation.h"
#include "MenuBar/MenuBarPanelPalette.h"

#include <gtest/gtest.h>

namespace {

PipelineJob jobIn(JobState state, std::optional<std::string> workspace = std::nullopt)
{
    PipelineJob job;
    job.state = state;
    if (workspace) {
        job.workspaceID = WorkspaceID {*workspace};
    }
    return job;
}

TEST(JobRowPresentation, ProgressTexts)
{
    using K = JobRowPresentation::Detail::Kind;
    struct Case { JobState state; double elapsed; std::optional<double> average; const char* text; };
    const Case cases[] {
        {JobState::transcribing, 40, 20, "Transcribing\u2026 40s \u00B7 \u00D8 20s"},
        {JobState::transcribing, 95, 60, "Transcribing\u2026 1:35 \u00B7 longer than usual (\u00D8 1:00)"},
        {JobState::transcribing, 90, 60, "Transcribing\u2026 1:30 \u00B7 \u00D8 1:00"},  // exactly 1.5 × is usual
        {JobState::diarizing, 70, 40, "Identifying speakers\u2026 1:10 \u00B7 longer than usual (\u00D8 40s)"},  // 30 s over counts
        {JobState::generatingProtocol, 130, std::nullopt, "Generating summary\u2026 2:10"},
        {JobState::generatingProtocol, 130, 0, "Generating summary\u2026 2:10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JobRowPresentation::detail(jobIn(c.state), c.elapsed, c.average, false, std::nullopt),
                  (JobRowPresentation::Detail {K::progress, c.text}));
    }
}

TEST(JobRowPresentation, PlainFailureAndWarningLines)
{
    using K = JobRowPresentation::Detail::Kind;
    using D = JobRowPresentation::Detail;
    const auto detail = [](const PipelineJob& job, bool held, std::optional<double> audio) {
        return JobRowPresentation::detail(job, 0, std::nullopt, held, audio);
    };
    EXPECT_EQ(detail(jobIn(JobState::waiting), true, 750), (D {K::plain, "Saved \u00B7 12 min"}));
    EXPECT_EQ(detail(jobIn(JobState::waiting), true, std::nullopt), (D {K::plain, "Saved"}));
    EXPECT_EQ(detail(jobIn(JobState::waiting), false, 750), (D {K::plain, "Waiting\u2026"}));
    EXPECT_EQ(detail(jobIn(JobState::storing), false, std::nullopt), (D {K::plain, "Saving audio\u2026"}));
    // A job that waits for room on the disk says so, whether it is being saved or processed.
    for (const JobState state : {JobState::storing, JobState::waiting}) {
        PipelineJob waitingForRoom = jobIn(state);
        waitingForRoom.error = "Not enough free space.";
        EXPECT_EQ(detail(waitingForRoom, true, 750), (D {K::warning, "Not enough free space."}));
        EXPECT_EQ(JobRowPresentation::color(waitingForRoom), JobRowPresentation::DotColor::gray);
    }
    EXPECT_EQ(detail(jobIn(JobState::speakerNamingPending), false, std::nullopt), (D {K::plain, "Waiting for names"}));

    PipelineJob failed = jobIn(JobState::error);
    EXPECT_EQ(detail(failed, false, std::nullopt), (D {K::plain, "Error"}));
    failed.error = "Empty transcript";
    EXPECT_EQ(detail(failed, false, std::nullopt), (D {K::failure, "No speech detected"}));
    failed.error = "Transcript unavailable. Reprocess this recording";
    EXPECT_EQ(detail(failed, false, std::nullopt), (D {K::failure, "Transcript unavailable. Transcribe this recording again."}));
    failed.error = "Disk full";
    EXPECT_EQ(detail(failed, false, std::nullopt), (D {K::failure, "Disk full"}));
    EXPECT_EQ(JobRowPresentation::color(failed), JobRowPresentation::DotColor::red);

    PipelineJob finished = jobIn(JobState::done);
    EXPECT_EQ(detail(finished, false, std::nullopt), (D {K::plain, "Done"}));
    EXPECT_EQ(JobRowPresentation::color(finished), JobRowPresentation::DotColor::green);
    finished.warnings = {"Diarization failed. Speakers not identified"};
    EXPECT_EQ(detail(finished, false, std::nullopt), (D {K::warning, "Couldn't identify speakers"}));
    EXPECT_EQ(JobRowPresentation::color(finished), JobRowPresentation::DotColor::yellow);
    finished.warnings.push_back("Something else.");
    EXPECT_EQ(detail(finished, false, std::nullopt), (D {K::warning, "Couldn't identify speakers; Something else"}));
    EXPECT_EQ(JobRowPresentation::color(jobIn(JobState::speakerNamingPending)), JobRowPresentation::DotColor::purple);
}

TEST(QueueScopePresentation, MineAndElsewhere)
{
    const WorkspaceID personal = WorkspaceID::personal();
    const std::map<WorkspaceID, std::string> names {{WorkspaceID {"client"}, "Client work"}};
    EXPECT_TRUE(QueueScopePresentation::mine({}, personal).empty());
    EXPECT_EQ(QueueScopePresentation::elsewhereLine({}, personal, names), std::nullopt);

    const std::vector<PipelineJob> own {jobIn(JobState::done, "personal"), jobIn(JobState::waiting), jobIn(JobState::transcribing, "client")};
    const auto mine = QueueScopePresentation::mine(own, personal);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].state, JobState::done);
    EXPECT_FALSE(mine[1].workspaceID.has_value());

    struct Case { const char* name; std::vector<PipelineJob> jobs; std::optional<std::string> line; };
    const Case cases[] {
        {"only own work", {jobIn(JobState::waiting, "personal"), jobIn(JobState::waiting)}, std::nullopt},
        {"two in one named workspace", {jobIn(JobState::waiting, "client"), jobIn(JobState::diarizing, "client")}, "2 more waiting in Client work"},
        {"one each in two workspaces", {jobIn(JobState::waiting, "client"), jobIn(JobState::waiting, "lab")}, "2 more waiting in other workspaces"},
        {"finished work elsewhere is not counted",
         {jobIn(JobState::storing, "client"), jobIn(JobState::done, "client"), jobIn(JobState::error, "client"), jobIn(JobState::speakerNamingPending, "client")},
         "1 more waiting in Client work"},
        {"unnamed workspace", {jobIn(JobState::waiting, "lab")}, "1 more waiting in other workspaces"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QueueScopePresentation::elsewhereLine(c.jobs, personal, names), c.line) << c.name;
    }
}

TEST(MenuBarPanelPalette, ColoursFollowSchemeAndContrast)
{
    const MenuBarPanelPalette light, dark {true, false}, lightHigh {false, true}, darkHigh {true, true};
    EXPECT_EQ(light.accent(), (PanelColor {21, 21, 21, 1}));
    EXPECT_EQ(light.onAccent(), (PanelColor {238, 237, 103, 1}));
    EXPECT_EQ(dark.accent(), light.onAccent());
    EXPECT_EQ(dark.onAccent(), light.accent());
    EXPECT_EQ(light.tone(MenuBarPanelTone::info).fill.alpha, 0.10);
    EXPECT_EQ(light.tone(MenuBarPanelTone::success).fill.alpha, 0.11);
    EXPECT_EQ(dark.tone(MenuBarPanelTone::alert).border, (PanelColor {255, 105, 98, 0.34}));
    EXPECT_EQ(light.tone(MenuBarPanelTone::neutral).border, light.hairline());

    // Increased contrast touches the neutral tone and the control fills only.
    for (const auto& [standard, high] : {std::pair {light, lightHigh}, std::pair {dark, darkHigh}}) {
        EXPECT_EQ(standard.primaryText(), high.primaryText());
        EXPECT_EQ(standard.secondaryText(), high.secondaryText());
        EXPECT_EQ(standard.accent(), high.accent());
        EXPECT_EQ(standard.panelBackground(), high.panelBackground());
        EXPECT_EQ(standard.tone(MenuBarPanelTone::warning), high.tone(MenuBarPanelTone::warning));
        EXPECT_NE(standard.tone(MenuBarPanelTone::neutral), high.tone(MenuBarPanelTone::neutral));
        EXPECT_NE(standard.hairline(), high.hairline());
        EXPECT_NE(standard.controlFill(), high.controlFill());
        EXPECT_NE(standard.pressedHighlight(), high.pressedHighlight());
    }
    EXPECT_EQ(lightHigh.hairline().alpha, 0.28);
    // The picker page's list well and row fill.
    EXPECT_EQ(dark.listWell(), (PanelColor {21, 21, 21, 0.92}));
    EXPECT_EQ(lightHigh.listWell(), (PanelColor {250, 250, 247, 0.94}));
    EXPECT_EQ(darkHigh.rowFill().alpha, 0.085);
    EXPECT_EQ(light.separator().alpha, 0.12);
    EXPECT_EQ(darkHigh.controlPressedFill().alpha, 0.17);
}

TEST(MenuBarDropdownPlacement, OpensTowardsTheRoomierSide)
{
    struct Case { double minY, maxY; bool manage; MenuBarDropdownPlacement expected; };
    const Case cases[] {
        {150, 186, true, {false, 80, 192, 0}},
        {150, 186, false, {false, 123, 192, 0}},
        {270, 298, true, {true, 198, 0, 74}},
        {270, 298, false, {true, 241, 0, 74}},
        {150, 188, true, {false, 78, 194, 0}},  // a tie opens downward
        {10, 330, false, {true, 30, 0, 334}},  // no room either way: still 30 high
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuBarDropdownPlacement::place(c.minY, c.maxY, 338, 13, c.manage), c.expected) << c.minY << "-" << c.maxY;
    }
}

WorkspaceRecord workspace(std::string id, std::string name, WorkspaceColor color = WorkspaceColor::blue)
{
    WorkspaceRecord w;
    w.id = WorkspaceID {std::move(id)};
    w.name = std::move(name);
    w.color = color;
    return w;
}

TEST(WorkspaceSwitcherPresentation, Initials)
{
    const std::pair<const char*, const char*> cases[] {
        {"Personal", "PE"}, {"Client work", "CW"}, {"  research \t team   two ", "RT"}, {"x", "X"}, {"   ", "?"}, {"", "?"},
        {"\u00DFtrasse", "SST"},         // full uppercasing of a sharp s
        {"e\u0301cole", "E\u0301C"},     // the accent belongs to the first character
        {"\U0001F600 team", "\U0001F600T"},
    };
    for (const auto& [name, initials] : cases) {
        EXPECT_EQ(WorkspaceSwitcherPresentation::initials(name), initials) << name;
    }
}

TEST(WorkspaceSwitcherPresentation, RowsActiveRowAndDigits)
{
    std::vector<WorkspaceRecord> list;
    for (int i = 0; i < 10; ++i) {
        list.push_back(workspace("w" + std::to_string(i), "Space " + std::to_string(i)));
    }
    list[3].id = WorkspaceID::personal();
    auto p = WorkspaceSwitcherPresentation::compute(list, WorkspaceID {"w5"}, 12);
    EXPECT_EQ(p.subtitle, "12 meetings");
    EXPECT_EQ(p.active.id, WorkspaceID {"w5"});
    EXPECT_EQ(p.rows[8].shortcutDigit, 9);
    EXPECT_EQ(p.rows[9].shortcutDigit, std::nullopt);
    EXPECT_EQ(p.rows[0].initials, "S0");

    p = WorkspaceSwitcherPresentation::compute(list, WorkspaceID {"gone"}, std::nullopt);
    EXPECT_EQ(p.active.id, WorkspaceID::personal());  // unknown: falls back to personal
    EXPECT_TRUE(p.rows[3].isActive);
    EXPECT_EQ(p.subtitle, std::nullopt);
    list.erase(list.begin() + 3);
    EXPECT_EQ(WorkspaceSwitcherPresentation::compute(list, WorkspaceID {"gone"}, 0).active.id, WorkspaceID {"w0"});
    EXPECT_EQ(WorkspaceSwitcherPresentation::compute(list, WorkspaceID {"gone"}, 0).subtitle, "No meetings");
    EXPECT_EQ(WorkspaceSwitcherPresentation::compute(list, WorkspaceID {"gone"}, 1).subtitle, "1 meeting");

    const auto empty = WorkspaceSwitcherPresentation::compute({}, WorkspaceID {"x"}, std::nullopt);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.active, (WorkspaceSwitcherPresentation::Row {WorkspaceID::personal(), "Personal", "PE", WorkspaceColor::graphite, true, 1}));
}

TEST(WorkspaceSwitcherPresentation, ReflaggedMovesTheActiveRowOnly)
{
    const auto p = WorkspaceSwitcherPresentation::compute({workspace("personal", "Personal"), workspace("client", "Client")},
                                                          WorkspaceID::personal(), 3);
    const auto moved = p.reflagged(WorkspaceID {"client"});
    EXPECT_EQ(moved.active.id, WorkspaceID {"client"});
    EXPECT_FALSE(moved.rows[0].isActive);
    EXPECT_TRUE(moved.rows[1].isActive);
    EXPECT_EQ(moved.subtitle, p.subtitle);
    EXPECT_EQ(p.reflagged(WorkspaceID {"nowhere"}), p);
}

TEST(WorkspaceColors, ComponentsFromTheirCodes)
{
    EXPECT_EQ(WorkspaceColors::code(WorkspaceColor::coral), "#D85A30");
    const auto blue = WorkspaceColors::components(WorkspaceColor::blue);
    EXPECT_DOUBLE_EQ(blue[0], 55 / 255.0);
    EXPECT_DOUBLE_EQ(blue[1], 138 / 255.0);
    EXPECT_DOUBLE_EQ(blue[2], 221 / 255.0);
    EXPECT_DOUBLE_EQ(WorkspaceColors::components(WorkspaceColor::graphite)[2], 128 / 255.0);
}

}  // namespace
