#include "Protocol/Generation/ProtocolTemplateStore.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "HeldDatabaseQueue.h"
#include "Support/UndoManager.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> names(const std::vector<ProtocolTemplate>& templates)
{
    std::vector<std::string> out;
    for (const auto& t : templates) {
        out.push_back(t.name);
    }
    return out;
}

class TemplateStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = MeetingsDatabase::openInMemory();
        ASSERT_TRUE(opened);
        database = std::move(*opened);
        store = std::make_unique<ProtocolTemplateStore>(database, [] { return WorkspaceID::personal(); });
        QCoro::waitFor(store->reload());
        ASSERT_EQ(store->templates().size(), 5u);
    }
    // Undo and redo start changes they do not wait for; these wait until the queue is idle.
    void settle()
    {
        QTest::qWait(50);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isMutating(); }, 30'000));
    }

    std::shared_ptr<MeetingsDatabase> database;
    std::unique_ptr<ProtocolTemplateStore> store;
    UndoManager undo;
};

TEST_F(TemplateStore, LoadsBuiltInsGeneralFirstAndAddsInDisplayOrder)
{
    EXPECT_EQ(names(store->templates()),
              (std::vector<std::string> {"General", "1:1", "Interview", "Sales call", "Standup"}));
    EXPECT_EQ(QCoro::waitFor(store->create({"  ", "d", "## A"})), std::nullopt);
    EXPECT_FALSE(store->failure()) << "a draft that cannot be saved is no failure";

    const auto added = QCoro::waitFor(store->create({" Aardvark review ", "", "## Notes"}));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name, "Aardvark review");
    EXPECT_TRUE(added->autoDetect);
    EXPECT_EQ(store->templates().back().id, added->id) << "after general and every built-in";
    EXPECT_EQ(TemplateFormatting::summary(store->templates()), "6 templates \u00b7 6 in auto-detection");

    const auto copy = QCoro::waitFor(store->duplicate(ProtocolTemplateCatalog::general()));
    const auto again = QCoro::waitFor(store->duplicate(ProtocolTemplateCatalog::general()));
    ASSERT_TRUE(copy && again);
    EXPECT_EQ(copy->name, "General copy");
    EXPECT_EQ(again->name, "General copy");
    EXPECT_NE(copy->id, again->id);
    EXPECT_FALSE(copy->isBuiltIn);

    store->setSearchText(QStringLiteral("   "));
    EXPECT_EQ(store->visibleTemplates().size(), 8u);
    store->setSearchText(QStringLiteral("COPY"));
    EXPECT_EQ(store->visibleTemplates().size(), 2u);
    EXPECT_TRUE(QCoro::waitFor(store->remove(*copy)));
    EXPECT_EQ(store->visibleTemplates().size(), 1u);
}

TEST_F(TemplateStore, EditsCanBeUndoneAndRedoneUnlessTheTemplateIsGone)
{
    const auto mine = QCoro::waitFor(store->create({"Retro", "Sprint", "## Went well"}));
    ASSERT_TRUE(mine);
    const auto edited = QCoro::waitFor(store->update(*mine, {"Retrospective", "Sprint end", "## Went well\n## Next"}, &undo));
    ASSERT_TRUE(edited);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Edit Template"));

    undo.undo();
    settle();
    EXPECT_EQ(store->templateWithID(mine->id)->name, "Retro");
    EXPECT_EQ(store->templateWithID(mine->id)->promptFragment, "## Went well");
    EXPECT_GT(store->templateWithID(mine->id)->updatedAt, edited->updatedAt - std::chrono::seconds(1));
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("Edit Template"));
    undo.redo();
    settle();
    EXPECT_EQ(store->templateWithID(mine->id)->name, "Retrospective");

    ASSERT_TRUE(QCoro::waitFor(store->remove(*store->templateWithID(mine->id))));
    undo.undo();
    settle();
    EXPECT_FALSE(store->templateWithID(mine->id)) << "undo of a deleted template does nothing";
    EXPECT_FALSE(store->failure());

    EXPECT_EQ(QCoro::waitFor(store->update(*mine, {"Again", "", "## X"}, &undo)), std::nullopt);
    EXPECT_EQ(store->failure(), (TemplateFailure {"Change Template Failed", "This template no longer exists."}));
    EXPECT_FALSE(QCoro::waitFor(store->remove(*mine)));
    EXPECT_EQ(store->failure(), (TemplateFailure {"Delete Failed", "Couldn't delete this template. Try again."}));
    EXPECT_EQ(QCoro::waitFor(store->update(ProtocolTemplateCatalog::standup(), {"Mine", "", "## X"}, nullptr)),
              std::nullopt);
    EXPECT_EQ(store->failure()->message,
              "Built-in templates can't be changed. Duplicate this one to edit your own copy.");
}

TEST_F(TemplateStore, SwitchesAreUndoableAndGeneralStaysOn)
{
    EXPECT_FALSE(QCoro::waitFor(store->setEnabled("general", false, &undo)));
    EXPECT_EQ(store->failure(), (TemplateFailure {"Change Template Failed",
                                                  "The General template stays available. Every meeting falls back to it."}));
    EXPECT_TRUE(store->templateWithID("general")->isEnabled);
    EXPECT_FALSE(QCoro::waitFor(store->setAutoDetect("general", false, &undo)));
    EXPECT_FALSE(undo.canUndo()) << "a refused switch registers no undo";

    ASSERT_TRUE(QCoro::waitFor(store->setEnabled("standup", false, &undo)));
    EXPECT_FALSE(store->templateWithID("standup")->isEnabled);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Turn Off Template"));
    undo.undo();
    settle();
    EXPECT_TRUE(store->templateWithID("standup")->isEnabled);
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("Turn Off Template"));
    undo.redo();
    settle();
    EXPECT_FALSE(store->templateWithID("standup")->isEnabled);

    ASSERT_TRUE(QCoro::waitFor(store->setAutoDetect("interview", true, &undo)));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Turn On Auto-detect"));
    EXPECT_FALSE(QCoro::waitFor(store->setEnabled("no-such-id", true, nullptr)));
    EXPECT_EQ(store->failure(), (TemplateFailure {"Change Template Failed", "Couldn't change this template. Try again."}));
}

TEST_F(TemplateStore, ChangesRunOneAtATimeInOrderAndALoadMeanwhileIsSkipped)
{
    std::vector<std::pair<std::string, bool>> seen;
    QObject::connect(store.get(), &ProtocolTemplateStore::templatesChanged, [&] {
        seen.emplace_back("standup", store->templateWithID("standup")->isEnabled);
    });
    // The database is held, as a long write would hold it, so the first change is still running
    // when the second and the load are asked for however fast its worker is.
    HeldDatabaseQueue held(database->queue());
    auto first = store->setEnabled("standup", false, nullptr);
    auto second = store->setEnabled("standup", true, nullptr);
    EXPECT_TRUE(store->isMutating());
    auto skipped = store->reload();
    EXPECT_FALSE(store->isLoading()) << "a load asked for while a change runs is dropped";
    held.release();
    EXPECT_TRUE(QCoro::waitFor(std::move(first)));
    EXPECT_TRUE(QCoro::waitFor(std::move(second)));
    QCoro::waitFor(std::move(skipped));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>> {{"standup", false}, {"standup", true}}));
    EXPECT_TRUE(store->templateWithID("standup")->isEnabled);
    EXPECT_FALSE(store->isMutating());
}

TEST_F(TemplateStore, ASwitchOfATemplateMissingFromTheListReadsTheListAgain)
{
    ProtocolTemplateStore fresh(database, [] { return WorkspaceID::personal(); });
    EXPECT_TRUE(QCoro::waitFor(fresh.setEnabled("interview", false, nullptr)));
    EXPECT_EQ(fresh.templates().size(), 5u);
    EXPECT_FALSE(fresh.templateWithID("interview")->isEnabled);
}

}  // namespace
