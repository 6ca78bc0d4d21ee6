#include "Meetings/Database/MeetingsDatabase.h"
#include "OperationsTestTime.h"
#include "SqlRows.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using sqlrows::Table;

// Meetings a (Team), b (Team), c (Lab), p (Personal); saved voices set up per test.
class MeetingMovePlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = MeetingsDatabase::openInMemory().value();
        exec("INSERT INTO workspace (id, name, color, sort_order, created_at, updated_at) VALUES "
             "('T', 'Team', 'blue', 1, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000'), "
             "('L', 'Lab', 'teal', 2, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000')");
        for (const auto& [slug, workspace] : std::vector<std::pair<std::string, std::string>> {
                 {"a", "T"}, {"b", "T"}, {"c", "L"}, {"p", "personal"}}) {
            MeetingRow row;
            row.id = slug + "-id";
            row.slug = slug;
            row.title = slug;
            row.workspaceID = workspace;
            ASSERT_TRUE(db->upsert(row, {}, {}, {}, {}, {}, std::nullopt));
        }
    }

    void exec(const std::string& sql) { sqlrows::exec(*db, sql); }
    Table rows(const std::string& sql) { return sqlrows::rows(*db, sql); }

    // A saved voice with one confirmation per entry of `slugs` (none: a confirmation without a meeting).
    void addVoice(const std::string& workspace, const std::string& name, const std::string& person,
                  const std::vector<std::optional<std::string>>& slugs, bool synthetic = false, bool baseline = false)
    {
        exec("INSERT OR IGNORE INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at) VALUES ('"
             + person + "', '" + workspace + "', '2026-01-01 00:00:00.000', 'consent', '2026-01-01 00:00:00.000')");
        exec("INSERT INTO speaker_profile (workspace_id, name, person_id, is_synthetic, legacy_baseline_json) VALUES ('"
             + workspace + "', '" + name + "', '" + person + "', " + (synthetic ? "1" : "0") + ", "
             + (baseline ? "'{}'" : "NULL") + ")");
        int idx = 0;
        for (const auto& slug : slugs) {
            exec("INSERT INTO speaker_confirmation (workspace_id, name, idx, id, source_meeting_slug, cluster_id, "
                 "embedding, speaking_time, created_at) VALUES ('" + workspace + "', '" + name + "', "
                 + std::to_string(idx) + ", 'c" + std::to_string(idx) + "', " + (slug ? "'" + *slug + "'" : "NULL")
                 + ", 'S1', x'00', 1.0, '2026-01-01 00:00:00.000')");
            ++idx;
        }
    }

    void addReview(const std::string& meetingID, const std::string& label, const std::string& workspace)
    {
        exec("INSERT INTO speaker_review_record (meeting_id, label, source_track, confirmed_name, samples_json, "
             "created_at, workspace_id) VALUES ('" + meetingID + "', '" + label + "', 'mix', 'Ann', '[]', "
             "'2026-01-01 00:00:00.000', " + (workspace.empty() ? "NULL" : "'" + workspace + "'") + ")");
    }

    std::shared_ptr<MeetingsDatabase> db;
};

TEST_F(MeetingMovePlanTest, RequestsAreRefusedBeforeAnythingIsRead)
{
    using Kind = MeetingMoveError::Kind;
    struct Case {
        const char* name;
        std::vector<std::string> slugs;
        std::string to;
        MeetingMoveError refusal;
    };
    const Case cases[] = {
        {"nothing requested", {}, "personal", {Kind::sameWorkspace}},
        {"nothing requested, no destination", {}, "gone", {Kind::unknownWorkspace}},
        {"destination before meetings", {"x"}, "gone", {Kind::unknownWorkspace}},
        {"first unknown slug", {"a", "x", "y"}, "personal", {Kind::unknownMeeting, "x"}},
        {"all already there", {"a", "b"}, "T", {Kind::sameWorkspace}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db->meetingMovePlan(c.slugs, WorkspaceID {c.to}).error(), c.refusal);
        EXPECT_EQ(db->moveMeetings(c.slugs, WorkspaceID {c.to}, at(1)).error(), c.refusal);
    }
    EXPECT_EQ(rows("SELECT slug, workspace_id FROM meeting ORDER BY slug"),
              (Table {{"a", "T"}, {"b", "T"}, {"c", "L"}, {"p", "personal"}}));
}

TEST_F(MeetingMovePlanTest, PlanNamesTheVoicesThatWouldLoseEveryConfirmation)
{
    addVoice("T", "Zoe", "z", {"a"});
    addVoice("T", "Eve\xCC\x81", "e", {"a", "c"});  // "Evé" decomposed; c leaves too
    addVoice("L", "Zoe", "z2", {"c"});              // same name in the other source: listed once
    addVoice("T", "Ann", "ann", {"a", "b"});        // b stays
    addVoice("T", "Old", "old", {"a"}, false, true);  // older voice data survives
    addVoice("T", "Robot", "r", {"a"}, true);       // synthetic: never named
    addVoice("T", "Loose", "l", {"a", std::nullopt});
    addReview("a-id", "S1", "T");
    addReview("a-id", "S2", "");
    addReview("c-id", "S1", "");

    const std::vector<std::string> request {"a", "a", "p", "c"};
    const auto plan = db->meetingMovePlan(request, WorkspaceID::personal()).value();
    EXPECT_EQ(plan.slugs, (std::vector<std::string> {"a", "c"}));
    EXPECT_EQ(plan.sourceWorkspaceIDs, (std::set<WorkspaceID> {WorkspaceID {"T"}, WorkspaceID {"L"}}));
    EXPECT_EQ(plan.destination, WorkspaceID::personal());
    EXPECT_EQ(plan.reviewedMeetingCount, 2);
    EXPECT_EQ(plan.peopleLosingLastMeeting, (std::vector<std::string> {"Eve\xCC\x81", "Zoe"}));
    EXPECT_EQ(db->moveMeetings(request, WorkspaceID::personal(), at(5)).value(),
              (std::map<std::string, WorkspaceID> {{"a", WorkspaceID {"T"}}, {"c", WorkspaceID {"L"}}}));
}

TEST_F(MeetingMovePlanTest, SpeakersReviewedInTheOldWorkspaceShowAsReviewedElsewhereUntilMovedBack)
{
    addReview("a-id", "S1", "T");
    addReview("c-id", "S1", "");
    EXPECT_TRUE(db->meetingIDsWithSpeakersReviewedElsewhere().value().empty());
    const std::vector<std::string> moving {"a", "c"};
    ASSERT_TRUE(db->moveMeetings(moving, WorkspaceID::personal(), at(1)));
    EXPECT_EQ(db->meetingIDsWithSpeakersReviewedElsewhere().value(), (std::set<std::string> {"a-id"}));
    ASSERT_TRUE(db->moveMeetings(std::span(moving).first(1), WorkspaceID {"T"}, at(2)));
    EXPECT_TRUE(db->meetingIDsWithSpeakersReviewedElsewhere().value().empty());
}

TEST(DisambiguatedVoiceName, TakesTheSourceNameThenCounts)
{
    struct Case {
        std::optional<std::string> source;
        std::set<std::string> taken;
        std::string expected;
    };
    const Case cases[] = {
        {"Team", {"Guest"}, "Guest (Team)"},
        {"Team", {"Guest", "Guest (Team)"}, "Guest (Team) 2"},
        {"Team", {"Guest", "Guest (Team)", "Guest (Team) 2"}, "Guest (Team) 3"},
        {"Team", {"Guest", "guest (team)"}, "Guest (Team)"},  // letter case counts
        {std::nullopt, {"Guest"}, "Guest (moved)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(disambiguatedVoiceName("Guest", c.source, c.taken), c.expected);
    }
}

TEST(SortedCanonically, OrdersByScalarValuesOfTheComposedForm)
{
    // "é" composed (U+00E9) and decomposed sort together, after every ASCII letter; case counts.
    EXPECT_EQ(sortedCanonically({"e\xCC\x81z", "\xC3\xA9" "a", "b", "Z", "a"}),
              (std::vector<std::string> {"Z", "a", "b", "\xC3\xA9" "a", "e\xCC\x81z"}));
}

}  // namespace
