#include "Assistants/AssistantWriteToasts.h"

#include "MeetingsTestSupport.h"
#include "Support/UndoManager.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;

// The assistant's writes as the application runs them, on a real database, with the toast and
// the undo manager the user would press.
class AssistantWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        database = memoryDatabase();
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->upsert(meeting("ID-a", "sync-a", "Weekly sync"), {}, {}, {}, {}, {}, std::nullopt));
        effects.announce = [this] { ++announced; };
        effects.show = [this](Toast toast) { toasts.push_back(std::move(toast)); };
        effects.context = [this] {
            return AssistantWriteToasts::Context {database, &undoManager, [this] { ++posted; }, [this] { ++failures; }};
        };
    }

    // Presses the newest toast's Undo and waits for the inverse to report back.
    void pressUndo()
    {
        ASSERT_FALSE(toasts.empty());
        const int before = posted;
        toasts.back().action->perform();
        ASSERT_TRUE(QTest::qWaitFor([&] { return posted > before; }, 30'000));
    }

    std::string title() { return (*database->assistantSummary("sync-a"))->title; }

    std::shared_ptr<MeetingsDatabase> database;
    UndoManager undoManager;
    AssistantWriteToasts::Effects effects;
    std::vector<Toast> toasts;
    int announced = 0;
    int posted = 0;
    int failures = 0;
};

TEST_F(AssistantWrites, RenameToastUndoesOnlyWhileTheAssistantsTitleStands)
{
    const auto same = QCoro::waitFor(AssistantWriteToasts::rename(database, "sync-a", " Weekly sync ", effects));
    ASSERT_TRUE(same && *same);
    EXPECT_EQ(announced, 0) << "a write that changed nothing is not announced";
    EXPECT_TRUE(toasts.empty());

    ASSERT_TRUE(QCoro::waitFor(AssistantWriteToasts::rename(database, "sync-a", "Budget", effects)));
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].message, QStringLiteral("Your assistant renamed \u201CWeekly sync\u201D to \u201CBudget\u201D"));
    EXPECT_EQ(undoManager.undoActionName(), AssistantWriteToasts::renameActionName);
    pressUndo();
    EXPECT_EQ(title(), "Weekly sync");
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(undoManager.canUndo()) << "an undone assistant change cannot be redone or undone again";

    ASSERT_TRUE(QCoro::waitFor(AssistantWriteToasts::rename(database, "sync-a", "Budget", effects)));
    ASSERT_TRUE(database->assistantRenameMeeting("sync-a", "Mine", at(1'800'000'000)));  // the user's own edit
    pressUndo();
    EXPECT_EQ(title(), "Mine") << "the user's later title is kept";
    EXPECT_EQ(failures, 1) << "and the user is told the undo wrote nothing";
}

TEST_F(AssistantWrites, DictionaryUndoDeletesACreatedTermAndRestoresAnUpdatedOne)
{
    const WorkspaceID personal = WorkspaceID::personal();
    const auto created = QCoro::waitFor(AssistantWriteToasts::upsertDictionaryTerm(database, personal, std::nullopt, "Kubernetes", {"k8s"}, true, effects));
    ASSERT_TRUE(created);
    EXPECT_EQ(toasts.back().message, QStringLiteral("Your assistant added \u201CKubernetes\u201D in the Dictionary"));
    EXPECT_EQ(undoManager.undoActionName(), AssistantWriteToasts::dictionaryActionName);
    pressUndo();
    EXPECT_EQ(database->assistantDictionaryPage(personal, 1, 20)->total, 0);

    const auto first = database->assistantUpsertDictionaryTerm(personal, std::nullopt, "Postgres", {"postgress"}, true, at(1'800'000'000));
    ASSERT_TRUE(first);
    const auto updated = QCoro::waitFor(
        AssistantWriteToasts::upsertDictionaryTerm(database, personal, first->term.id, "PostgreSQL", {"postgress", "postgre"}, false, effects));
    ASSERT_TRUE(updated);
    EXPECT_EQ(toasts.back().message, QStringLiteral("Your assistant updated \u201CPostgreSQL\u201D in the Dictionary"));
    pressUndo();
    const auto restored = database->assistantDictionaryPage(personal, 1, 20)->terms.at(0);
    EXPECT_EQ(restored.canonicalText, "Postgres");
    EXPECT_EQ(restored.variants, (std::vector<std::string> {"postgress"}));
    EXPECT_TRUE(restored.isEnabled);

    ASSERT_TRUE(QCoro::waitFor(AssistantWriteToasts::upsertDictionaryTerm(database, personal, first->term.id, "PostgreSQL", {"pg"}, true, effects)));
    ASSERT_TRUE(database->assistantUpsertDictionaryTerm(personal, first->term.id, "PostgreSQL", {"pg", "psql"}, true, at(1'800'000'001)));
    pressUndo();
    EXPECT_EQ(database->assistantDictionaryPage(personal, 1, 20)->terms.at(0).variants, (std::vector<std::string> {"pg", "psql"}));
    EXPECT_EQ(failures, 1);
}

TEST_F(AssistantWrites, TemplateUndoQuotesTheRevisionTheAssistantWrote)
{
    const WorkspaceID personal = WorkspaceID::personal();
    AssistantTemplateWrite write {"Retro", "", "## Went well", true, true};
    const auto created = database->assistantUpsertProtocolTemplate(personal, std::nullopt, std::nullopt, write, at(1'800'000'000));
    ASSERT_TRUE(created);
    const std::string id = created->templateRecord.id;

    write.name = "Retro 2";
    const auto changed = QCoro::waitFor(
        AssistantWriteToasts::upsertTemplate(database, personal, id, created->templateRecord.revision, write, effects));
    ASSERT_TRUE(changed);
    EXPECT_EQ(toasts.back().message, QStringLiteral("Your assistant updated the \u201CRetro 2\u201D template"));
    pressUndo();
    EXPECT_EQ(database->assistantTemplate(id, personal)->name, "Retro");

    const auto again = QCoro::waitFor(
        AssistantWriteToasts::upsertTemplate(database, personal, id, database->assistantTemplate(id, personal)->revision, write, effects));
    ASSERT_TRUE(again);
    write.name = "The user's own";
    ASSERT_TRUE(database->assistantUpsertProtocolTemplate(personal, id, again->templateRecord.revision, write, at(1'900'000'000)));
    pressUndo();
    EXPECT_EQ(database->assistantTemplate(id, personal)->name, "The user's own") << "an edit since the assistant's write is kept";
    EXPECT_EQ(failures, 1);

    // A built-in template: only its flags were the assistant's to change, and only they return.
    const auto general = database->assistantTemplate("standup", personal);
    ASSERT_TRUE(general);
    const auto flags = QCoro::waitFor(AssistantWriteToasts::upsertTemplate(
        database, personal, "standup", general->revision, AssistantTemplateWrite {std::nullopt, std::nullopt, std::nullopt, false, false}, effects));
    ASSERT_TRUE(flags) << "the store refused the flags";
    pressUndo();
    const auto back = database->assistantTemplate("standup", personal);
    EXPECT_TRUE(back->isEnabled);
    EXPECT_TRUE(back->autoDetect);
    EXPECT_EQ(back->promptFragment, general->promptFragment);

    const auto fresh = QCoro::waitFor(AssistantWriteToasts::upsertTemplate(database, personal, std::nullopt, std::nullopt,
                                                                           AssistantTemplateWrite {"New", "", "## A", true, false}, effects));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(toasts.back().message, QStringLiteral("Your assistant added the \u201CNew\u201D template"));
    pressUndo();
    EXPECT_FALSE(database->assistantTemplate(fresh->templateRecord.id, personal)) << "a created template is deleted again";
    EXPECT_EQ(failures, 1);
}

TEST_F(AssistantWrites, WithoutAnUndoManagerTheToastUndoesDirectly)
{
    effects.context = [this] { return AssistantWriteToasts::Context {database, nullptr, [this] { ++posted; }, [this] { ++failures; }}; };
    ASSERT_TRUE(QCoro::waitFor(AssistantWriteToasts::rename(database, "sync-a", "Budget", effects)));
    EXPECT_FALSE(undoManager.canUndo());
    pressUndo();
    EXPECT_EQ(title(), "Weekly sync");
}

}  // namespace
