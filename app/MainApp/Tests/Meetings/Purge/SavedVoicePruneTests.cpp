#include "Meetings/Purge/MeetingRowsPurge.h"
#include "Meetings/Purge/SavedVoicePrune.h"
#include "PeopleTestSupport.h"

using namespace peopletest;

namespace {

const WorkspaceID personal = WorkspaceID::personal();
const WorkspaceID work {"work"};

// Long enough to count towards the centroid.
SpeakerConfirmation confirmation(std::optional<std::string> slug, Embedding embedding, std::int64_t second)
{
    const std::string id = (slug ? *slug : std::string("loose")) + "|S" + std::to_string(second);
    return SpeakerConfirmation {id, std::move(slug), "S1", std::move(embedding), 5.0, at(1'700'000'000 + second)};
}

// A voice whose stored centroid and samples were never rebuilt from its confirmations, so a
// rebuild shows.
StoredSpeaker staleVoice(std::string name, std::string person, std::vector<SpeakerConfirmation> confirmations)
{
    auto speaker = voice(std::move(name), std::move(person));
    speaker.centroid = Embedding {9, 9};
    speaker.centroidSampleCount = 40;
    speaker.embeddings = {{9, 9}};
    speaker.useCount = 40;
    speaker.confirmations = std::move(confirmations);
    return speaker;
}

class SavedVoicePruneTest : public EncryptedDatabaseTest {
protected:
    void SetUp() override
    {
        EncryptedDatabaseTest::SetUp();
        for (const auto& [slug, workspace] : std::vector<std::pair<std::string, std::string>> {
                 {"a", "personal"}, {"b", "personal"}, {"p", "personal"}, {"c", "work"}}) {
            auto row = meeting(slug + "-id", slug);
            row.workspaceID = workspace;
            add(row);
        }
    }

    // Persons exist before their voices, as the migration's backfill made them.
    void persons(const std::vector<std::pair<std::string, std::string>>& idAndWorkspace)
    {
        for (const auto& [id, workspace] : idAndWorkspace) {
            sql("INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at) VALUES ('" + id + "', '"
                + workspace + "', '2024-01-01 00:00:00.000', 'consent', '2024-01-01 00:00:00.000')");
        }
    }
    void save(const std::vector<StoredSpeaker>& speakers, const WorkspaceID& workspace = personal)
    {
        const auto written = people::replaceSpeakerProfiles(
            *database, speakers, workspace, SpeakerProfileWriteContext {{}, std::nullopt, {}, at(1'700'000'000), {}});
        ASSERT_TRUE(written) << written.error().detail;
    }
    std::vector<StoredSpeaker> load(const WorkspaceID& workspace = personal)
    {
        return people::loadSpeakerProfiles(*database, workspace).value();
    }
    Table tombstones() { return query("SELECT id, deleted_reason FROM person WHERE deleted_at IS NOT NULL ORDER BY id"); }
    Table confirmations()
    {
        return query("SELECT workspace_id, name, IFNULL(source_meeting_slug, '-') FROM speaker_confirmation "
                     "ORDER BY workspace_id, name, idx");
    }
};

TEST_F(SavedVoicePruneTest, PurgingAMeetingRebuildsTheVoicesThatLearnedFromIt)
{
    persons({{"zoe", "personal"}, {"ann", "personal"}});
    save({staleVoice("Zoe", "zoe", {confirmation("a", {1, 0}, 1)}),
          staleVoice("Ann", "ann", {confirmation("a", {1, 0}, 1), confirmation("b", {0, 1}, 2)})});
    // "gone" was deleted before voices were rebuilt on deletion: its confirmation is still here.
    persons({{"lab", "work"}});  // after the first write, which marks persons without a voice
    save({staleVoice("Lab", "lab", {confirmation("gone", {1, 1}, 3), confirmation("c", {3, 1}, 4)})}, work);
    ASSERT_TRUE(database->saveNamingSession("a", "{}", at(1'700'000'000)));
    sql("INSERT INTO recognition_event (job_id, meeting_title, track, label, action, occurred_at, workspace_id) "
        "VALUES ('a-id', 'A', 'mix', 'S1', 'confirmed', '2024-01-01 00:00:00.000', 'personal')");

    ASSERT_TRUE(meetingrows::purgeMeeting(*database, "a", at(1'800'000'000)).value());

    // Zoe learned only from a: gone, and her person with her.
    const auto kept = load();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].name, "Ann");
    // Ann is rebuilt from what remains, not left with a centroid that still carries a.
    EXPECT_EQ(kept[0].centroid, (Embedding {0, 1}));
    EXPECT_EQ(kept[0].centroidSampleCount, 1);
    EXPECT_EQ(kept[0].embeddings, (std::vector<Embedding> {{0, 1}}));
    EXPECT_EQ(kept[0].useCount, 1);
    EXPECT_EQ(kept[0].personID, "ann");
    ASSERT_EQ(load(work).size(), 1U);
    EXPECT_EQ(load(work)[0].centroid, (Embedding {3, 1}));
    EXPECT_EQ(confirmations(), (Table {{"personal", "Ann", "b"}, {"work", "Lab", "c"}}));
    EXPECT_EQ(tombstones(), (Table {{"zoe", "meeting-deleted"}}));
    EXPECT_EQ(query("SELECT (SELECT count(*) FROM meeting WHERE slug = 'a') + (SELECT count(*) FROM naming_session) "
                    "+ (SELECT count(*) FROM recognition_event)"),
              (Table {{"0"}}));
}

TEST_F(SavedVoicePruneTest, VoicesThatNeverHeardTheMeetingAreNotRewritten)
{
    persons({{"ann", "personal"}});
    const std::vector<StoredSpeaker> stored {staleVoice("Ann", "ann", {confirmation("b", {0, 1}, 2)})};
    save(stored);
    persons({{"stray", "personal"}});  // no voice refers to it; any write of voices marks it deleted
    struct Case {
        const char* slug;
        bool removed;
    };
    for (const Case c : {Case {"x", false}, Case {"p", true}}) {
        SCOPED_TRACE(c.slug);
        EXPECT_EQ(meetingrows::purgeMeeting(*database, c.slug, at(1'800'000'000)).value(), c.removed);
        // A write would have rebuilt Ann's stale centroid and marked the stray person deleted.
        EXPECT_EQ(load()[0].centroid, stored[0].centroid);
        EXPECT_TRUE(tombstones().empty());
    }
    EXPECT_EQ(query("SELECT slug FROM meeting ORDER BY slug"), (Table {{"a"}, {"b"}, {"c"}}));
}

TEST_F(SavedVoicePruneTest, PruneAfterAMoveKeepsWhatStillHasAMeetingOrOlderData)
{
    persons({{"zoe", "personal"}, {"ann", "personal"}, {"old", "personal"}, {"robot", "personal"},
             {"loose", "personal"}});
    auto old = staleVoice("Old", "old", {confirmation("a", {1, 0}, 1)});
    old.legacyBaseline = SpeakerVoiceBaseline {{{2, 2}}, Embedding {2, 2}, 1, at(1'600'000'000), 7};
    auto robot = staleVoice("Robot", "robot", {confirmation("a", {1, 0}, 1)});
    robot.isSynthetic = true;
    save({staleVoice("Zoe", "zoe", {confirmation("a", {1, 0}, 1)}),
          staleVoice("Ann", "ann", {confirmation("a", {1, 0}, 1), confirmation("b", {0, 1}, 2)}), old, robot,
          staleVoice("Loose", "loose", {confirmation("a", {1, 0}, 1), confirmation(std::nullopt, {4, 0}, 2)}),
          staleVoice("Alias", "ann", {confirmation("a", {1, 0}, 1)})});  // Ann's person, who stays referenced
    persons({{"lab", "work"}});
    save({staleVoice("Lab", "lab", {confirmation("c", {3, 1}, 4)})}, work);
    persons({{"stray", "work"}});

    // Nothing has left yet: nothing is written, not even the person nobody refers to.
    EXPECT_EQ(savedvoices::pruneOrphanedSpeakerConfirmations(*database, at(1'800'000'000)).value(), 0);
    EXPECT_TRUE(tombstones().empty());

    const std::vector<std::string> moving {"a"};
    ASSERT_TRUE(database->moveMeetings(moving, work, at(1'800'000'010)));
    EXPECT_EQ(savedvoices::pruneOrphanedSpeakerConfirmations(*database, at(1'800'000'020)).value(), 6);
    EXPECT_EQ(confirmations(), (Table {{"personal", "Ann", "b"}, {"personal", "Loose", "-"}, {"work", "Lab", "c"}}));
    const auto kept = load();
    ASSERT_EQ(kept.size(), 3U);
    EXPECT_EQ(kept[0].name, "Ann");
    EXPECT_EQ(kept[1].centroid, (Embedding {4, 0}));  // Loose, from the confirmation without a meeting
    // Old stays as its older voice data alone.
    EXPECT_EQ(kept[2].name, "Old");
    EXPECT_EQ(kept[2].embeddings, (std::vector<Embedding> {{2, 2}}));
    EXPECT_EQ(kept[2].centroid, (Embedding {2, 2}));
    EXPECT_EQ(kept[2].useCount, 7);
    EXPECT_TRUE(kept[2].confirmations.empty());
    // The work workspace lost nothing, so its voice is not rebuilt.
    ASSERT_EQ(load(work).size(), 1U);
    EXPECT_EQ(load(work)[0].centroid, (Embedding {9, 9}));
    EXPECT_EQ(tombstones(), (Table {{"robot", "meeting-moved"}, {"stray", "meeting-moved"}, {"zoe", "meeting-moved"}}));
    // The moved meeting's confirmations never reach its new workspace.
    EXPECT_EQ(savedvoices::pruneOrphanedSpeakerConfirmations(*database, at(1'800'000'030)).value(), 0);
}

}  // namespace
