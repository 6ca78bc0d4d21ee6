#include "MeetingsTestSupport.h"
#include "Support/Database/DatabaseValues.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using meetingstest::at;
using meetingstest::rows;
using PersistenceRefusal = ProtocolTemplatePersistenceError::Kind;

std::vector<std::string> ids(const std::vector<ProtocolTemplate>& templates)
{
    std::vector<std::string> result;
    for (const auto& t : templates) {
        result.push_back(t.id);
    }
    return result;
}

void expectRefused(const MeetingsDatabaseError& error, PersistenceRefusal refusal)
{
    EXPECT_EQ(error.kind, MeetingsDatabaseError::Kind::templateRefused);
    EXPECT_EQ(error.templateRefusal, refusal);
    EXPECT_TRUE(error.isRefusal());
}

TEST(ProtocolTemplateCatalog, FiveBuiltInsWithTheirExactFragments)
{
    const auto& all = ProtocolTemplateCatalog::all();
    ASSERT_EQ(all.size(), 5u);
    const std::tuple<const char*, const char*, std::size_t> expected[] = {
        {"general", "General", 373},       {"one_on_one", "1:1", 414},      {"standup", "Standup", 382},
        {"sales_call", "Sales call", 534}, {"interview", "Interview", 420},
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& [id, name, bytes] = expected[i];
        SCOPED_TRACE(id);
        EXPECT_EQ(all[i].id, id);
        EXPECT_EQ(all[i].name, name);
        EXPECT_EQ(all[i].promptFragment.size(), bytes) << "UTF-8 length of the fragment";
        EXPECT_NE(all[i].promptFragment.back(), '\n');
        EXPECT_EQ(all[i].promptFragment.find(" \n"), std::string::npos) << "no trailing blank on any line";
        EXPECT_TRUE(all[i].isBuiltIn && all[i].isEnabled && all[i].autoDetect);
        EXPECT_EQ(all[i].createdAt, jsonenc::Timestamp {});
        EXPECT_EQ(all[i].updatedAt, jsonenc::Timestamp {});
    }
    EXPECT_TRUE(all[0].promptFragment.ends_with("- [Question 2]"));

    ProtocolTemplate copy = ProtocolTemplateCatalog::general();
    EXPECT_EQ(copy, ProtocolTemplateCatalog::general());
    copy.updatedAt = at(1);
    EXPECT_NE(copy, ProtocolTemplateCatalog::general());
}

TEST(ProtocolTemplateTable, NewDatabaseListsTheBuiltInsInNameOrder)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    const auto listed = database->protocolTemplates("personal");
    ASSERT_TRUE(listed);
    // "1:1" sorts before the letters; ASCII case is ignored.
    EXPECT_EQ(ids(*listed), (std::vector<std::string> {"one_on_one", "general", "interview", "sales_call", "standup"}));
    for (const auto& t : *listed) {
        const auto& builtIn = *std::ranges::find(ProtocolTemplateCatalog::all(), t.id, &ProtocolTemplate::id);
        EXPECT_EQ(t.promptFragment, builtIn.promptFragment);
        EXPECT_EQ(t.templateDescription, builtIn.templateDescription);
    }
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM protocol_template WHERE workspace_id IS NULL AND is_built_in = 1"),
              meetingstest::Table({{"5"}}));
}

TEST(ProtocolTemplateTable, WorkspacesSeeBuiltInsAndTheirOwnTemplates)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    meetingstest::exec(*database,
                       "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2025-01-01', '2025-01-01')");
    const auto mine =
        database->insertProtocolTemplate("  Retro \n", " When a sprint ends. ", "## Went well\n", "personal", at(100));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->name, "Retro");
    EXPECT_EQ(mine->templateDescription, "When a sprint ends.");
    EXPECT_EQ(mine->promptFragment, "## Went well");
    EXPECT_FALSE(mine->isBuiltIn);
    EXPECT_EQ(mine->id, jsonenc::formatUuid(jsonenc::parseUuid(mine->id).value())) << "upper-case UUID text";
    const auto theirs = database->insertProtocolTemplate("AAA", "", "x", "work", at(100));
    ASSERT_TRUE(theirs);

    const auto personal = database->protocolTemplates("personal");
    ASSERT_TRUE(personal);
    EXPECT_EQ(personal->size(), 6u);
    EXPECT_EQ(std::ranges::count(ids(*personal), theirs->id), 0);
    const auto found = database->protocolTemplate(theirs->id);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, *theirs) << "found by id in any workspace";
    EXPECT_EQ(database->protocolTemplate("missing").value(), std::nullopt);

    // Same names are ordered by id.
    const auto twin1 = database->insertProtocolTemplate("Twin", "", "x", "personal", at(1));
    const auto twin2 = database->insertProtocolTemplate("twin", "", "x", "personal", at(2));
    ASSERT_TRUE(twin1 && twin2);
    const auto listed = ids(database->protocolTemplates("personal").value());
    const auto first = std::ranges::find(listed, std::min(twin1->id, twin2->id));
    ASSERT_NE(first, listed.end());
    EXPECT_EQ(*(first + 1), std::max(twin1->id, twin2->id));
}

TEST(ProtocolTemplateTable, TextChecksRefuseBeforeWriting)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    struct Case {
        const char* name;
        const char* fragment;
        PersistenceRefusal refusal;
    };
    const Case cases[] = {
        {"  \n", "  ", PersistenceRefusal::emptyName},  // the name is checked first
        {"Name", "\n\t ", PersistenceRefusal::emptyPromptFragment},
    };
    for (const Case& c : cases) {
        const auto inserted = database->insertProtocolTemplate(c.name, "", c.fragment, "personal", at(1));
        ASSERT_FALSE(inserted);
        expectRefused(inserted.error(), c.refusal);
    }
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM protocol_template"), meetingstest::Table({{"5"}}));
}

TEST(ProtocolTemplateTable, EditingKeepsFlagsAndBuiltInsAreReadOnly)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    auto created = database->insertProtocolTemplate("Retro", "", "## A", "personal", at(10)).value();
    ASSERT_TRUE(database->setProtocolTemplateAutoDetect(false, created.id, at(11)).value());

    ProtocolTemplate edited = created;
    edited.name = " Retrospective ";
    edited.promptFragment = "## B";
    edited.isEnabled = false;  // ignored
    edited.autoDetect = true;  // ignored
    edited.createdAt = at(999);  // ignored
    const auto stored = database->updateProtocolTemplate(edited, at(20));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Retrospective");
    EXPECT_EQ(stored->promptFragment, "## B");
    EXPECT_TRUE(stored->isEnabled);
    EXPECT_FALSE(stored->autoDetect);
    EXPECT_EQ(stored->createdAt, at(10));
    EXPECT_EQ(stored->updatedAt, at(20));
    EXPECT_EQ(database->protocolTemplate(created.id).value(), *stored);

    ProtocolTemplate builtIn = ProtocolTemplateCatalog::standup();
    builtIn.name = "Mine";
    expectRefused(database->updateProtocolTemplate(builtIn, at(30)).error(), PersistenceRefusal::builtInIsReadOnly);
    edited.id = "gone";
    expectRefused(database->updateProtocolTemplate(edited, at(30)).error(), PersistenceRefusal::notFound);
    expectRefused(database->deleteProtocolTemplate("general").error(), PersistenceRefusal::builtInIsReadOnly);
    EXPECT_EQ(database->deleteProtocolTemplate("gone").value(), false);
    EXPECT_EQ(database->deleteProtocolTemplate(created.id).value(), true);
    EXPECT_EQ(database->protocolTemplate(created.id).value(), std::nullopt);
}

TEST(ProtocolTemplateTable, DuplicatingGivesAnEditableCopyInTheTargetWorkspace)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->setProtocolTemplateAutoDetect(false, "interview", at(5)));
    const auto copy = database->duplicateProtocolTemplate("interview", "personal", at(50));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "Interview copy");
    EXPECT_EQ(copy->promptFragment, ProtocolTemplateCatalog::interview().promptFragment);
    EXPECT_FALSE(copy->isBuiltIn);
    EXPECT_TRUE(copy->isEnabled);
    EXPECT_FALSE(copy->autoDetect) << "auto-detect is copied from the source";
    EXPECT_EQ(copy->createdAt, at(50));
    EXPECT_EQ(rows(*database, "SELECT workspace_id FROM protocol_template WHERE id = ?", {copy->id}),
              meetingstest::Table({{"personal"}}));
    const auto second = database->duplicateProtocolTemplate("interview", "personal", at(51));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, copy->name) << "names are not made unique";
    expectRefused(database->duplicateProtocolTemplate("gone", "personal", at(52)).error(), PersistenceRefusal::notFound);
}

TEST(ProtocolTemplateTable, FlagsAndTheGeneralTemplate)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    expectRefused(database->setProtocolTemplateEnabled(false, "general", at(1)).error(),
                  PersistenceRefusal::generalMustStayAvailable);
    expectRefused(database->setProtocolTemplateAutoDetect(false, "general", at(1)).error(),
                  PersistenceRefusal::generalMustStayAvailable);
    // Built-ins were stored at open time; a later time is written as given.
    EXPECT_EQ(database->setProtocolTemplateEnabled(true, "general", at(4'000'000'000)).value(), true);
    EXPECT_EQ(database->setProtocolTemplateEnabled(false, "standup", at(3)).value(), true);
    EXPECT_EQ(database->setProtocolTemplateAutoDetect(false, "sales_call", at(3)).value(), true);
    EXPECT_EQ(database->setProtocolTemplateEnabled(false, "gone", at(3)).value(), false);

    const auto listed = database->protocolTemplates("personal").value();
    EXPECT_EQ(listed.size(), 5u) << "disabled templates are still listed";
    EXPECT_EQ(ids(database->autoDetectProtocolTemplates("personal").value()),
              (std::vector<std::string> {"one_on_one", "general", "interview"}));
    EXPECT_EQ(rows(*database, "SELECT updated_at FROM protocol_template WHERE id = 'general'"),
              meetingstest::Table({{dbvalue::formatDate(at(4'000'000'000))}}))
        << "the time is written even when the flag already had the value";
}

TEST(ProtocolTemplateTable, SyncRestoresWordingKeepsFlagsAndLeavesUserTemplates)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    const auto user = database->insertProtocolTemplate("Mine", "", "## M", "personal", at(7)).value();
    ASSERT_TRUE(database->setProtocolTemplateEnabled(false, "standup", at(8)));
    meetingstest::exec(*database, "UPDATE protocol_template SET name = 'Renamed by hand' WHERE id = 'standup'");
    meetingstest::exec(*database, "DELETE FROM protocol_template WHERE id = 'interview'");
    meetingstest::exec(*database, "UPDATE protocol_template SET is_built_in = 0 WHERE id = 'sales_call'");
    const auto before =
        rows(*database, "SELECT id, updated_at FROM protocol_template WHERE id IN ('general', ?)", {user.id});

    const auto synced = database->queue().write([](Connection& connection) {
        return MeetingsDatabase::syncBuiltInTemplates(connection, ProtocolTemplateCatalog::all(), at(1000));
    });
    ASSERT_TRUE(synced);

    EXPECT_EQ(
        rows(*database, "SELECT name, is_enabled, is_built_in, updated_at FROM protocol_template WHERE id = 'standup'"),
        meetingstest::Table({{"Standup", "0", "1", dbvalue::formatDate(at(1000))}}))
        << "wording restored, the user's switch kept";
    EXPECT_EQ(rows(*database, "SELECT is_built_in, updated_at FROM protocol_template WHERE id = 'sales_call'"),
              meetingstest::Table({{"1", dbvalue::formatDate(at(1000))}}));
    EXPECT_EQ(rows(*database, "SELECT created_at, workspace_id FROM protocol_template WHERE id = 'interview'"),
              meetingstest::Table({{dbvalue::formatDate(at(1000)), "NULL"}}))
        << "a built-in deleted by hand comes back";
    EXPECT_EQ(rows(*database, "SELECT id, updated_at FROM protocol_template WHERE id IN ('general', ?)", {user.id}),
              before)
        << "unchanged built-ins and user templates are not touched";
}

}  // namespace
