#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using meetingstest::at;
using meetingstest::file;
using meetingstest::idsOf;
using meetingstest::meeting;
using meetingstest::Table;
using Key = MeetingsDatabase::MeetingKey;
using Strings = std::vector<std::string>;

MeetingRow startedAt(std::string id, std::string slug, std::int64_t started, std::string workspace = "personal")
{
    MeetingRow row = meeting(std::move(id), std::move(slug));
    row.startedAt = at(started);
    row.workspaceID = std::move(workspace);
    return row;
}

class MeetingReads : public meetingstest::DatabaseTest {};

TEST_F(MeetingReads, WorkspaceListIsNewestFirstThenSlugDescendingAndStaysInItsWorkspace)
{
    add(startedAt("A", "b-slug", 100));
    add(startedAt("B", "c-slug", 100));
    add(startedAt("C", "a-slug", 200));
    add(startedAt("D", "d-slug", 300, "work"));

    EXPECT_EQ(idsOf(database->allMeetings(WorkspaceID::personal()).value()), Strings({"C", "B", "A"}));
    EXPECT_EQ(idsOf(database->allMeetings(WorkspaceID {"work"}).value()), Strings({"D"}));
    EXPECT_TRUE(database->allMeetings(WorkspaceID {"empty"}).value().empty());

    // One row that does not decode fails its workspace's list rather than hiding the meeting.
    sql("UPDATE meeting SET origin = 'bogus' WHERE id = 'A'");
    EXPECT_FALSE(database->allMeetings(WorkspaceID::personal()));
    EXPECT_TRUE(database->allMeetings(WorkspaceID {"work"}));
}

TEST_F(MeetingReads, LookupsMatchExactlyAcrossWorkspaces)
{
    MeetingRow row = startedAt("ID-1", "weekly-sync", 100, "work");
    row.opsKey = "ops1";
    add(row, {file("ID-1", ArtifactKind::mix, "recordings/a_mix.wav")});

    struct Case {
        Key key;
        const char* value;
        bool found;
    };
    const Case cases[] = {
        {Key::slug, "weekly-sync", true}, {Key::slug, "Weekly-Sync", false}, {Key::id, "ID-1", true},
        {Key::id, "id-1", false},         {Key::opsKey, "ops1", true},       {Key::opsKey, "OPS1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto found = database->meeting(c.key, c.value);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->has_value(), c.found);
    }
    EXPECT_EQ(database->meetingForArtifactRelPath("recordings/a_mix.wav").value()->id, "ID-1");
    EXPECT_FALSE(database->meetingForArtifactRelPath("recordings/other.wav").value());
}

TEST_F(MeetingReads, InTransactionLookupsByWorkspace)
{
    add(startedAt("W", "shared-slug", 100, "work"));
    const auto found = database->queue().read([](Connection& connection)
                                                  -> std::expected<std::pair<bool, bool>, DatabaseError> {
        const auto inWork = MeetingsDatabase::meeting(connection, "shared-slug", WorkspaceID {"work"});
        const auto inPersonal = MeetingsDatabase::meeting(connection, "shared-slug", WorkspaceID::personal());
        if (!inWork || !inPersonal) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 0, "read failed"});
        }
        return std::pair {inWork->has_value(), inPersonal->has_value()};
    });
    EXPECT_EQ(found.value(), std::pair(true, false));
    const auto workspaceOf = [&](std::string id) {
        return database->queue()
            .read([&](Connection& connection) { return MeetingsDatabase::workspaceOfMeeting(connection, id); })
            .value();
    };
    EXPECT_EQ(workspaceOf("W"), WorkspaceID {"work"});
    EXPECT_EQ(workspaceOf("missing"), std::nullopt);
}

TEST_F(MeetingReads, SlugsByOpsKeyHasOnlyTheKeysFound)
{
    MeetingRow row = meeting("M", "m-slug");
    row.opsKey = "known";
    add(row);
    EXPECT_TRUE(database->slugsByOpsKey({}).value().empty());
    const std::vector<std::string> keys = {"known", "unknown"};
    EXPECT_EQ(database->slugsByOpsKey(keys).value(), (std::map<std::string, std::string> {{"known", "m-slug"}}));
}

TEST_F(MeetingReads, MeetingsWithAudioCountEveryAudioKindAndNothingElse)
{
    add(startedAt("AUX", "aux", 100), {file("AUX", ArtifactKind::aux, "w/aux.bin")});
    add(startedAt("TEXT", "text", 300),
        {file("TEXT", ArtifactKind::transcript, "t.md"), file("TEXT", ArtifactKind::protocolMD, "p.md")});
    add(startedAt("MIX", "mix", 200),
        {file("MIX", ArtifactKind::mix, "r/mix.wav", "s3"), file("MIX", ArtifactKind::sidecar, "r/s.json"),
         file("MIX", ArtifactKind::mic16k, "w/mic16k.wav")});

    const auto withAudio = database->meetingsWithAudio().value();
    ASSERT_EQ(withAudio.size(), 2u);
    EXPECT_EQ(withAudio[0].meeting.id, "MIX");  // newest first; moved-out files count
    std::vector<ArtifactKind> kinds;
    for (const ArtifactRow& row : withAudio[0].artifacts) {
        kinds.push_back(row.kind);
    }
    EXPECT_EQ(kinds, (std::vector<ArtifactKind> {ArtifactKind::mix, ArtifactKind::mic16k}));
    EXPECT_EQ(withAudio[1].meeting.id, "AUX");
}

TEST_F(MeetingReads, AudioExpiryListsFinishedTranscribedMeetingsStartedBeforeTheCutoff)
{
    const auto with = [](std::string id, std::int64_t started, bool completed, std::optional<std::string> transcript) {
        MeetingRow row = startedAt(id, id, started);
        if (completed) {
            row.completedAt = at(started + 60);
        }
        row.transcriptMD = std::move(transcript);
        return row;
    };
    add(with("old", 100, true, "text"));
    add(with("older", 50, true, "text"));
    add(with("at-cutoff", 500, true, "text"));
    add(with("unfinished", 100, false, "text"));
    add(with("empty-transcript", 100, true, ""));
    add(with("no-transcript", 100, true, std::nullopt));
    MeetingRow elsewhere = with("work", 120, true, "text");
    elsewhere.workspaceID = "work";
    add(elsewhere);
    ASSERT_TRUE(database->markAudioPurged("older", at(400)).value());  // purged meetings are listed again

    EXPECT_EQ(idsOf(database->meetingsEligibleForAudioExpiry(at(500)).value()), Strings({"older", "old", "work"}));
}

TEST_F(MeetingReads, TheFirstAudioPurgeStampWins)
{
    add(meeting("M", "m"));
    EXPECT_TRUE(database->markAudioPurged("M", at(1000)).value());
    EXPECT_FALSE(database->markAudioPurged("M", at(2000)).value());
    EXPECT_FALSE(database->markAudioPurged("missing", at(2000)).value());
    EXPECT_EQ(database->meetingByID("M").value()->audioPurgedAt, at(1000));

    // The whole-meeting write keeps the stamp too.
    add(meeting("M", "m"));
    EXPECT_EQ(database->meetingByID("M").value()->audioPurgedAt, at(1000));
}

TEST_F(MeetingReads, FactSetsForTheMeetingsList)
{
    add(meeting("A", "a"));
    add(meeting("B", "b"));
    add(meeting("C", "c"));
    sql("INSERT INTO naming_session (slug, payload, updated_at, review_state) VALUES"
        " ('a', '{}', '2024-01-01 00:00:00.000', 'awaiting'), ('b', '{}', '2024-01-01 00:00:00.000', 'done')");
    sql("INSERT INTO diarization_segment VALUES ('B', 0, 'single', 0, 1, 'S1'), ('B', 1, 'single', 1, 2, 'S2')");
    // A: every speaker kept its suggestion; B: one typed name; C: reviewed in another workspace.
    sql("INSERT INTO speaker_review_record (meeting_id, label, source_track, confirmed_name, suggested_name,"
        " samples_json, created_at, workspace_id) VALUES"
        " ('A', 'S1', 'single', 'Ann', 'Ann', '[]', '2024-01-01 00:00:00.000', 'personal'),"
        " ('A', 'S2', 'single', 'Bo', 'Bo', '[]', '2024-01-01 00:00:00.000', NULL),"
        " ('B', 'S1', 'single', 'Cy', 'Cy', '[]', '2024-01-01 00:00:00.000', 'personal'),"
        " ('B', 'S2', 'single', 'Di', NULL, '[]', '2024-01-01 00:00:00.000', 'personal'),"
        " ('C', 'S1', 'single', 'Ed', 'Ted', '[]', '2024-01-01 00:00:00.000', 'work')");

    using Set = std::set<std::string>;
    EXPECT_EQ(database->slugsAwaitingSpeakerNames().value(), Set({"a"}));
    EXPECT_EQ(database->meetingIDsWithDiarization().value(), Set({"B"}));
    EXPECT_EQ(database->meetingIDsNamedFromSavedVoices().value(), Set({"A"}));
    EXPECT_EQ(database->meetingIDsWithSpeakersReviewedElsewhere().value(), Set({"C"}));
}

TEST_F(MeetingReads, WorkspacesInSortOrderThenIdWithUnknownColoursAsGraphite)
{
    const std::string at = "'2024-01-01 00:00:00.000'";
    sql("INSERT INTO workspace VALUES ('b-tie', 'Tie B', 'mauve', 1, " + at + ", " + at + "), ('z-first', 'First', 'teal', -1, "
        + at + ", " + at + ")");
    const auto list = database->workspaces().value();
    std::vector<std::string> ids;
    for (const WorkspaceRecord& workspace : list) {
        ids.push_back(workspace.id.rawValue);
    }
    EXPECT_EQ(ids, Strings({"z-first", "personal", "b-tie", "work"}));
    EXPECT_EQ(list[0].color, WorkspaceColor::teal);
    EXPECT_EQ(list[2].color, WorkspaceColor::graphite);
}

TEST_F(MeetingReads, CorrectionsByTurnThenCorrectedPosition)
{
    add(meeting("M", "m"), {}, {meetingstest::turn("M", 0, "A", "x"), meetingstest::turn("M", 1, "A", "y")});
    const auto correction = [](std::string id, std::int64_t turn, std::int64_t start) {
        TranscriptCorrectionRow row;
        row.id = std::move(id);
        row.meetingID = "M";
        row.turnIndex = turn;
        row.correctedUTF16Start = start;
        return row;
    };
    const auto written = database->queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        for (const auto& row : {correction("late", 1, 0), correction("second", 0, 9), correction("first", 0, 2)}) {
            if (const auto done = row.insert(connection); !done) {
                return done;
            }
        }
        return {};
    });
    ASSERT_TRUE(written);
    std::vector<std::string> order;
    const auto corrections = database->corrections("M").value();
    for (const auto& row : corrections) {
        order.push_back(row.id);
    }
    EXPECT_EQ(order, Strings({"first", "second", "late"}));
}

}  // namespace
