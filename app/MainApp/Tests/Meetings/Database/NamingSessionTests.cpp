#include "FileDatabaseTest.h"

using namespace meetingstest;

namespace {

class NamingSessionTest : public FileDatabaseTest {
protected:
    Table stored() { return query("SELECT slug, payload, review_state, created_at, updated_at FROM naming_session ORDER BY slug"); }
};

const std::string t1 = "2023-11-14 22:13:20.000";
const std::string t2 = "2023-11-14 22:15:00.000";

}  // namespace

TEST_P(NamingSessionTest, SavesKeepStateAndFirstSaveTime)
{
    ASSERT_TRUE(database->saveNamingSession("a", R"({"v":1})", at(1'700'000'000)));
    EXPECT_EQ(stored(), (Table {{"a", R"({"v":1})", "awaiting", t1, t1}}));
    EXPECT_EQ(database->slugsAwaitingSpeakerNames(), (std::set<std::string> {"a"}));
    EXPECT_EQ(database->optionalSpeakerReviewPayload("a"), std::nullopt);

    ASSERT_TRUE(database->markSpeakerReviewOptional("a"));
    ASSERT_TRUE(database->saveNamingSession("a", R"({"v":2})", at(1'700'000'100)));
    EXPECT_EQ(stored(), (Table {{"a", R"({"v":2})", "optional", t1, t2}}));
    EXPECT_EQ(database->optionalSpeakerReviewPayload("a"), R"({"v":2})");
    EXPECT_TRUE(database->slugsAwaitingSpeakerNames()->empty());

    // A cleanup row keeps its state through a save too, and any state can be marked optional.
    ASSERT_TRUE(database->saveOrphanWorkingAudioCleanup("c", {{"mix16k", "x.wav"}}, at(1'700'000'000)));
    EXPECT_EQ(database->namingSessionPayload("c"), R"({"mix16k":"x.wav"})");
    ASSERT_TRUE(database->saveNamingSession("c", "{}", at(1'700'000'100)));
    EXPECT_EQ(query("SELECT review_state, created_at FROM naming_session WHERE slug = 'c'"), (Table {{"cleanup", t1}}));
    ASSERT_TRUE(database->markSpeakerReviewOptional("c"));
    EXPECT_EQ(query("SELECT review_state FROM naming_session WHERE slug = 'c'"), (Table {{"optional"}}));
}

TEST_P(NamingSessionTest, RefusalsWriteNothing)
{
    EXPECT_EQ(database->saveNamingSession("a", std::string("\xC3\x28", 2), at(1'700'000'000)).error(),
              NamingSessionError::Kind::invalidNamingSessionPayload);
    EXPECT_EQ(database->markSpeakerReviewOptional("none").error(), NamingSessionError::Kind::namingSessionMissing);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(database->namingSessionPayload("none"), std::nullopt);
}

TEST_P(NamingSessionTest, EachDeleteTakesOnlyItsKindOfRow)
{
    ASSERT_TRUE(database->saveNamingSession("naming", "{}", at(1'700'000'000)));
    ASSERT_TRUE(database->saveOrphanWorkingAudioCleanup("cleanup", {}, at(1'700'000'000)));
    ASSERT_TRUE(database->deleteNamingSessionUnlessCleanup("cleanup"));
    ASSERT_TRUE(database->deleteOrphanWorkingAudioCleanup("naming"));
    EXPECT_EQ(stored().size(), 2U);
    ASSERT_TRUE(database->deleteNamingSessionUnlessCleanup("naming"));
    ASSERT_TRUE(database->deleteOrphanWorkingAudioCleanup("cleanup"));
    EXPECT_TRUE(stored().empty());
}

TEST_P(NamingSessionTest, ExpiryGoesByTheFirstSave)
{
    ASSERT_TRUE(database->saveNamingSession("old", "{\"o\":1}", at(1'700'000'000)));
    ASSERT_TRUE(database->saveNamingSession("old", "{\"o\":2}", at(1'800'000'000)));  // saved again after the cut-off
    ASSERT_TRUE(database->saveNamingSession("older", "{}", at(1'600'000'000)));
    ASSERT_TRUE(database->saveNamingSession("new", "{}", at(1'700'000'100)));
    ASSERT_TRUE(database->saveOrphanWorkingAudioCleanup("gone", {}, at(1'500'000'000)));
    sql("INSERT INTO naming_session (slug, payload, updated_at) VALUES ('undated', '{}', '2000-01-01 00:00:00.000')");
    EXPECT_EQ(database->namingSessions(at(1'700'000'100)),
              (std::vector<ExpiredNamingSession> {{"older", "{}"}, {"old", "{\"o\":2}"}}));
}

INSTANTIATE_TEST_SUITE_P(Vault, NamingSessionTest, ::testing::Values(Storage::encrypted), storageName);
