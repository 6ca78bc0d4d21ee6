#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using meetingstest::Table;

JobMetaRow job(std::string id, std::string title, std::optional<std::string> workspace = std::nullopt,
               std::optional<std::string> evidence = std::nullopt)
{
    return JobMetaRow {std::move(id), std::move(title), "Zoom", std::move(workspace), std::move(evidence)};
}

class JobMeta : public meetingstest::DatabaseTest {
protected:
    std::map<std::string, JobMetaRow> stored() { return database->jobMeta().value(); }
};

TEST_F(JobMeta, ReplacingKeepsAJobsWorkspaceAndEvidenceWhileItStaysQueued)
{
    const std::vector<JobMetaRow> first = {job("J1", "One", "work", R"({"version":2})"), job("J2", "Two", "personal")};
    ASSERT_TRUE(database->replaceJobMeta(first));

    const std::vector<JobMetaRow> second = {job("J1", "One renamed"), job("J3", "Three")};
    ASSERT_TRUE(database->replaceJobMeta(second));
    EXPECT_EQ(stored(), (std::map<std::string, JobMetaRow> {{"J1", job("J1", "One renamed", "work", R"({"version":2})")},
                                                            {"J3", job("J3", "Three")}}));

    ASSERT_TRUE(database->replaceJobMeta({}));
    EXPECT_TRUE(stored().empty());
}

TEST_F(JobMeta, ADuplicateJobFailsTheWholeReplace)
{
    const std::vector<JobMetaRow> before = {job("J1", "One")};
    ASSERT_TRUE(database->replaceJobMeta(before));
    const std::vector<JobMetaRow> duplicate = {job("J2", "Two"), job("J2", "Two again")};
    EXPECT_FALSE(database->replaceJobMeta(duplicate));
    EXPECT_EQ(stored(), (std::map<std::string, JobMetaRow> {{"J1", job("J1", "One")}}));
}

// One job whose workspace was removed while it waited must not stop every other job's save.
TEST_F(JobMeta, AJobOfARemovedWorkspaceIsSavedWithoutItAndTheRestNormally)
{
    const std::vector<JobMetaRow> rows = {job("J1", "One", "work"), job("J2", "Two", "removed-workspace"),
                                          job("J3", "Three")};
    ASSERT_TRUE(database->replaceJobMeta(rows));
    EXPECT_EQ(stored(), (std::map<std::string, JobMetaRow> {
                            {"J1", job("J1", "One", "work")}, {"J2", job("J2", "Two")}, {"J3", job("J3", "Three")}}));

}

TEST_F(JobMeta, FinishedJobTitlesKeepTheListedJobsAndTheNewOne)
{
    EXPECT_TRUE(database->terminalJobTitles().value().empty());
    ASSERT_TRUE(database->recordTerminalJobMeta({"A", "First"}, {}));
    ASSERT_TRUE(database->recordTerminalJobMeta({"B", "Second"}, {"A"}));
    ASSERT_TRUE(database->recordTerminalJobMeta({"B", "Second, renamed"}, {"A", "B"}));
    EXPECT_EQ(database->terminalJobTitles().value(),
              (std::map<std::string, std::string> {{"A", "First"}, {"B", "Second, renamed"}}));

    ASSERT_TRUE(database->recordTerminalJobMeta({"C", "Third"}, {}));
    EXPECT_EQ(database->terminalJobTitles().value(), (std::map<std::string, std::string> {{"C", "Third"}}));
}

}  // namespace
