// The workspace views' decisions: initials, colours, manager rows and sentences, shortcut
// texts, menu keys, the editor and the removal sheet.
#include "MainWindow/Workspaces/WorkspaceEditor.h"
#include "MainWindow/Workspaces/WorkspaceManagePresentation.h"
#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"

#include <gtest/gtest.h>

namespace {

WorkspaceRecord workspace(std::string id, std::string name = "W", WorkspaceColor color = WorkspaceColor::blue)
{
    return WorkspaceRecord {WorkspaceID {std::move(id)}, std::move(name), color};
}

std::vector<WorkspaceRecord> numbered(int count)
{
    std::vector<WorkspaceRecord> list;
    for (int i = 0; i < count; ++i) list.push_back(workspace("w" + std::to_string(i), "Space " + std::to_string(i)));
    return list;
}

TEST(WorkspaceInitials, FollowTheWordsOfTheName)
{
    struct Case { const char* name; const char* initials; };
    const Case cases[] = {
        {"Personal", "PE"},
        {"Client work", "CW"},
        {"  research   team  two ", "RT"},
        {"", "?"},
        {"   ", "?"},
        {"\n\t", "?"},
        {"x", "X"},
        {"ab cd ef", "AC"},
        {"\xC3\x96l\xC3\xA7\xC3\xBC", "\xC3\x96L"},  // Ölçü gives ÖL
        {"\xC3\x9F" "ar", "SSA"},                     // a leading sharp s uppercases to two letters
        {"e\xCC\x81t\xC3\xA9", "E\xCC\x81T"},         // a combining accent stays with its letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkspaceSwitcherPresentation::initials(c.name), c.initials);
    }
}

TEST(WorkspaceSwitcher, FallsBackAndNumbersTheFirstNine)
{
    const auto empty = WorkspaceSwitcherPresentation::compute({}, WorkspaceID {"gone"}, std::nullopt);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.subtitle, std::nullopt);
    EXPECT_EQ(empty.active.id, WorkspaceID::personal());
    EXPECT_EQ(empty.active.initials, "PE");
    EXPECT_EQ(empty.active.color, WorkspaceColor::graphite);
    EXPECT_EQ(empty.active.shortcutDigit, 1);

    const auto eleven = WorkspaceSwitcherPresentation::compute(numbered(11), WorkspaceID {"w3"}, 12);
    for (std::size_t i = 0; i < eleven.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(eleven.rows[i].shortcutDigit, i < 9 ? std::optional<int>(int(i) + 1) : std::nullopt);
        EXPECT_EQ(eleven.rows[i].isActive, i == 3);
    }
    EXPECT_EQ(eleven.subtitle, "12 meetings");

    // Unknown active id: Personal when it exists, else the first row, and only that row flagged.
    auto withPersonal = numbered(2);
    withPersonal.push_back(workspace("personal", "Personal"));
    const auto p = WorkspaceSwitcherPresentation::compute(withPersonal, WorkspaceID {"gone"}, 0);
    EXPECT_EQ(p.active.id, WorkspaceID::personal());
    EXPECT_EQ(std::ranges::count_if(p.rows, [](const auto& r) { return r.isActive; }), 1);
    EXPECT_EQ(p.subtitle, "No meetings");
    EXPECT_EQ(WorkspaceSwitcherPresentation::compute(numbered(2), WorkspaceID {"gone"}, 1).active.id, WorkspaceID {"w0"});
    EXPECT_EQ(*WorkspaceSwitcherPresentation::compute(numbered(2), WorkspaceID {"w0"}, 1).subtitle, "1 meeting");
    EXPECT_EQ(p.reflagged(WorkspaceID {"nobody"}), p);
    EXPECT_EQ(p.reflagged(WorkspaceID {"w1"}).active.id, WorkspaceID {"w1"});
}

TEST(WorkspaceColors, OneTableOfCodesGivesTheComponents)
{
    struct Case { WorkspaceColor color; const char* code; };
    const Case cases[] = {{WorkspaceColor::blue, "#378ADD"},   {WorkspaceColor::teal, "#1D9E75"},
                          {WorkspaceColor::purple, "#7F77DD"}, {WorkspaceColor::coral, "#D85A30"},
                          {WorkspaceColor::pink, "#D4537E"},   {WorkspaceColor::amber, "#EF9F27"},
                          {WorkspaceColor::graphite, "#888780"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(WorkspaceColors::code(c.color), c.code);
    }
    const auto graphite = WorkspaceColors::components(WorkspaceColor::graphite);
    EXPECT_DOUBLE_EQ(graphite[0], 136 / 255.0);
    EXPECT_DOUBLE_EQ(graphite[1], 135 / 255.0);
    EXPECT_DOUBLE_EQ(graphite[2], 128 / 255.0);
}

TEST(WorkspaceManagePresentation, RowsSummariseCountsAndPositions)
{
    auto list = numbered(10);
    list[0] = workspace("personal", "Renamed home");
    list[1] = workspace("other", "Personal");
    const std::map<WorkspaceID, WorkspaceContentCounts> counts {
        {WorkspaceID::personal(), {1200, 3, 45}},
        {WorkspaceID {"other"}, {1, 1, 1}},
        {WorkspaceID {"w2"}, {0, 2, 0}},
        {WorkspaceID {"w3"}, {0, 0, 0}},
    };
    const auto rows = WorkspaceManagePresentation::rows(list, counts);
    ASSERT_EQ(rows.size(), 10U);
    EXPECT_EQ(rows[0].counts, "1200 meetings \u00B7 3 people \u00B7 45 terms");
    EXPECT_EQ(rows[1].counts, "1 meeting \u00B7 1 person \u00B7 1 term");
    EXPECT_EQ(rows[2].counts, "0 meetings \u00B7 2 people \u00B7 0 terms");
    EXPECT_EQ(rows[3].counts, "Empty");  // all zero
    EXPECT_EQ(rows[4].counts, "Empty");  // not loaded
    EXPECT_TRUE(rows[0].isDefault);      // by id, whatever the name
    EXPECT_FALSE(rows[1].isDefault);
    EXPECT_EQ(rows[0].shortcut, "Ctrl+Alt+1");
    EXPECT_EQ(rows[8].shortcut, "Ctrl+Alt+9");
    EXPECT_EQ(rows[9].shortcut, std::nullopt);
    EXPECT_EQ(rows[1].initials, "PE");
    EXPECT_TRUE(WorkspaceManagePresentation::rows({}, counts).empty());
    EXPECT_EQ(WorkspaceManagePresentation::rows(list, {})[0].counts, "Empty");
}

TEST(WorkspaceManagePresentation, DeletionSentenceWordsEachCount)
{
    struct Case { WorkspaceContentCounts counts; const char* sentence; };
    const Case cases[] = {
        {{0, 0, 0}, "It holds nothing yet."},
        {{1, 1, 1}, "It holds 1 meeting, 1 saved voice and 1 dictionary term."},
        {{1, 0, 3}, "It holds 1 meeting, 0 saved voices and 3 dictionary terms."},
        {{12, 3, 0}, "It holds 12 meetings, 3 saved voices and 0 dictionary terms."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(WorkspaceManagePresentation::deletionSentence(c.counts), c.sentence);
    }
    EXPECT_EQ(WorkspaceRemovalText::confirmationBody({}),
              "It holds nothing yet. Everything is removed from Tallyhollow and can't be recovered here. Exported files "
              "and your own backups aren't touched.");
    EXPECT_EQ(WorkspaceRemovalText::title("Say \"hi\""), "Delete \"Say \"hi\"\"?");
}

TEST(WorkspaceShortcutText, NextShortcutAndMenuKeys)
{
    EXPECT_EQ(WorkspaceShortcutText::nextShortcut(0), "Ctrl+Alt+1");
    EXPECT_EQ(WorkspaceShortcutText::nextShortcut(8), "Ctrl+Alt+9");
    EXPECT_EQ(WorkspaceShortcutText::nextShortcut(9), std::nullopt);
    struct Case { int digit; std::optional<char> key; };
    const Case cases[] = {{0, '0'}, {9, '9'}, {10, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digit);
        EXPECT_EQ(WorkspaceShortcutText::keyForDigit(c.digit), c.key);
    }
}

TEST(ManageWorkspaces, FooterAndCommandsFollowTheSelection)
{
    const auto rows = WorkspaceManagePresentation::rows({workspace("personal", "Personal"), workspace("acme", "Acme")}, {});
    struct Case { std::optional<WorkspaceManagePresentation::Row> selected; bool canDelete; const char* help; };
    const Case cases[] = {{std::nullopt, false, "Select a workspace first."},
                          {rows[0], false, "Personal can't be deleted."},
                          {rows[1], true, "Delete the selected workspace."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.help);
        EXPECT_EQ(ManageWorkspacesFooter::canDelete(c.selected), c.canDelete);
        EXPECT_EQ(ManageWorkspacesFooter::deleteHelp(c.selected), c.help);
    }
    const auto personal = ManageWorkspaceCommands::groups(rows[0]);
    ASSERT_EQ(personal.size(), 2U);
    EXPECT_TRUE(personal[0].isEnabled);  // Personal can be renamed
    EXPECT_EQ(personal[0].a11yID, "workspace-rename-personal");
    EXPECT_FALSE(personal[1].isEnabled);
    EXPECT_EQ(personal[1].help, "Personal can't be deleted.");
    const auto acme = ManageWorkspaceCommands::groups(rows[1]);
    EXPECT_TRUE(acme[1].isEnabled);
    EXPECT_TRUE(acme[1].isDestructive);
    EXPECT_EQ(acme[1].title, "Delete\u2026");
}

TEST(ManageWorkspaces, ListMovesGiveTheNewOrder)
{
    const std::vector<WorkspaceID> ids {WorkspaceID {"personal"}, WorkspaceID {"a"}, WorkspaceID {"b"}};
    struct Case { std::size_t from, to; std::vector<const char*> order; };
    const Case cases[] = {
        {0, 3, {"a", "b", "personal"}},  // Personal dragged last
        {2, 0, {"b", "personal", "a"}},
        {1, 1, {"personal", "a", "b"}},
        {1, 2, {"personal", "a", "b"}},  // dropped where it was
        {5, 0, {"personal", "a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
        std::vector<WorkspaceID> expected;
        for (const char* id : c.order) expected.push_back(WorkspaceID {id});
        EXPECT_EQ(movedWorkspaceOrder(ids, c.from, c.to), expected);
    }
}

TEST(WorkspaceEditor, PresentationsAndDraftRules)
{
    const auto add = WorkspaceEditorPresentation::add(std::nullopt);
    EXPECT_EQ(add.title(), "New Workspace");
    EXPECT_EQ(add.confirmTitle(), "Create Workspace");
    EXPECT_EQ(add.shortcutLine(), std::nullopt);
    EXPECT_EQ(add.initialDraft(), (WorkspaceDraft {"", WorkspaceColor::blue}));
    EXPECT_EQ(add.id(), "add");

    const auto edit = WorkspaceEditorPresentation::edit(workspace("acme", "Acme", WorkspaceColor::coral), "Ctrl+Alt+3");
    EXPECT_EQ(edit.title(), "Rename Workspace");
    EXPECT_EQ(edit.confirmTitle(), "Save");
    EXPECT_EQ(edit.shortcutLine(), "Switch to it with Ctrl+Alt+3");
    EXPECT_EQ(edit.initialDraft(), (WorkspaceDraft {"Acme", WorkspaceColor::coral}));
    EXPECT_EQ(edit.id(), "acme");

    struct Case { const char* name; bool canConfirm; const char* initials; };
    const Case cases[] = {{"", false, "?"}, {"   ", false, "?"}, {" \n", false, "?"}, {"  client work ", true, "CW"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkspaceEditorRules::canConfirm({c.name}), c.canConfirm);
        EXPECT_EQ(WorkspaceEditorRules::badgeInitials({c.name}), c.initials);
    }
}

TEST(WorkspaceRemovalSheet, StepsAndTheRunningRemoval)
{
    // Continue at once moves to Personal without a second step.
    WorkspaceRemovalSheetState move;
    EXPECT_EQ(move.pressContinue(), WorkspaceRemovalMode::moveToPersonal);
    EXPECT_EQ(move.step, WorkspaceRemovalSheetState::Step::choose);
    // While that removal runs, a second click starts nothing.
    EXPECT_FALSE(move.canContinue());
    EXPECT_EQ(move.pressContinue(), std::nullopt);

    WorkspaceRemovalSheetState del;
    del.mode = WorkspaceRemovalMode::deleteEverything;
    EXPECT_EQ(del.pressContinue(), std::nullopt);
    EXPECT_EQ(del.step, WorkspaceRemovalSheetState::Step::confirmDeletion);
    EXPECT_FALSE(del.canDelete());
    EXPECT_EQ(del.pressDelete(), std::nullopt);
    del.isConfirmed = true;
    EXPECT_TRUE(del.canDelete());
    EXPECT_EQ(del.pressDelete(), WorkspaceRemovalMode::deleteEverything);
    EXPECT_FALSE(del.canDelete());
    EXPECT_EQ(del.pressDelete(), std::nullopt);
    // A refusal hands the buttons back with the step, mode and tick as they were.
    del.isRemoving = false;
    EXPECT_EQ(del.pressDelete(), WorkspaceRemovalMode::deleteEverything);
}

}  // namespace
