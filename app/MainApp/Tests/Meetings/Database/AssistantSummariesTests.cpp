#include "FileDatabaseTest.h"

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;

class AssistantSummaries : public FileDatabaseTest {
protected:
    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        MeetingRow row = meeting("M1", "weekly", "Caf\xC3\xA9 sync");
        row.protocolMD = "Decisions\n## Full Transcript\n[00:01] Ann: hi";
        add(row);
        add(meeting("M2", "other", "Other"));
    }
    Table state()
    {
        return query("SELECT title, title_auto, updated_at, (SELECT payload_json FROM meeting_output_provenance WHERE "
                     "meeting_id = 'M1') FROM meeting WHERE id = 'M1'");
    }
};

TEST_P(AssistantSummaries, OneOrABatchByExactSlug)
{
    const auto one = database->assistantSummary("weekly").value();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->protocolMD, "Decisions\n## Full Transcript\n[00:01] Ann: hi");
    EXPECT_EQ(database->assistantSummary("Weekly").value(), std::nullopt);
    EXPECT_EQ(database->assistantSummary("other").value()->protocolMD, std::nullopt) << "a record without a summary";

    std::vector<std::string> twenty {"weekly", "other"};
    for (int i = 0; i < 18; ++i) {
        twenty.push_back("missing-" + std::to_string(i));
    }
    EXPECT_EQ(database->assistantSummaries(twenty).value().size(), 2u);
    twenty.push_back("one-more");
    EXPECT_TRUE(database->assistantSummaries(twenty).value().empty());
    EXPECT_TRUE(database->assistantSummaries({"weekly", "weekly"}).value().empty());
}

TEST_P(AssistantSummaries, RenameIsAManualRenameThatSearchFindsAtOnce)
{
    sql("UPDATE meeting SET title_auto = 'Before' WHERE id = 'M1'");
    const Table before = state();
    for (const char* same : {" Caf\xC3\xA9 sync\n", "Cafe\xCC\x81 sync"}) {
        const auto unchanged = database->assistantRenameMeeting("weekly", same, at(9000)).value();
        ASSERT_TRUE(unchanged);
        EXPECT_FALSE(unchanged->changed);
        EXPECT_EQ(unchanged->previousTitle, std::nullopt);
        EXPECT_EQ(state(), before) << "nothing written";
    }
    const auto renamed = database->assistantRenameMeeting("weekly", " caf\xC3\xA9 sync ", at(9000)).value();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, (AssistantMeetingRenameResult {"weekly", "caf\xC3\xA9 sync", true, "Caf\xC3\xA9 sync"}))
        << "case counts";
    EXPECT_EQ(state(), Table({{"caf\xC3\xA9 sync", "NULL", "1970-01-01 02:30:00.000",
                               R"({"contentKind":"suggested_title","schemaVersion":1,"titleApplied":true,"titleSource":"manual"})"}}));
    EXPECT_EQ(query("SELECT content FROM meeting_search WHERE field = 'title' AND meeting_id = 'M1'"),
              Table({{"caf\xC3\xA9 sync"}}));
    EXPECT_EQ(std::get<AssistantMeetingRenameError>(database->assistantRenameMeeting("weekly", " \n", at(1)).error()),
              AssistantMeetingRenameError::invalidTitle);
    EXPECT_EQ(database->assistantRenameMeeting("nope", "X", at(1)).value(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Storage, AssistantSummaries, ::testing::Values(Storage::plaintext, Storage::encrypted),
                         storageName);

}  // namespace
