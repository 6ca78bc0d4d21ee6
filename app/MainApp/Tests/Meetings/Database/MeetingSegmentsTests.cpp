#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using meetingstest::at;
using meetingstest::meeting;
using meetingstest::turn;
using Track = TranscriptSourceTrack;

TranscriptSourceSegmentRow segment(const std::string& meetingID, std::int64_t idx, Track track)
{
    return {meetingID, idx, double(idx), double(idx) + 0.5, "text " + std::to_string(idx), track};
}

DiarizationSegmentRow speakerTurn(const std::string& meetingID, std::int64_t idx, std::string speaker)
{
    return {meetingID, idx, Track::single, double(idx), double(idx) + 1, std::move(speaker)};
}

template <class Rows>
std::vector<std::int64_t> indexes(const Rows& rows)
{
    std::vector<std::int64_t> result;
    for (const auto& row : rows) {
        result.push_back(row.idx);
    }
    return result;
}

class MeetingSegments : public meetingstest::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        add(meeting("A", "a"), {}, {turn("A", 2, "S", "two"), turn("A", 0, "S", "zero"), turn("A", 1, "S", "one")});
        add(meeting("B", "b"));
    }
};

TEST_F(MeetingSegments, RowsComeBackInIndexOrderWithEveryTrack)
{
    EXPECT_EQ(indexes(database->turns("A").value()), (std::vector<std::int64_t> {0, 1, 2}));
    EXPECT_TRUE(database->turns("missing").value().empty());

    const std::vector<TranscriptSourceSegmentRow> twoTracks = {segment("A", 1, Track::mic), segment("A", 0, Track::app),
                                                               segment("A", 2, Track::app)};
    ASSERT_TRUE(database->replaceSourceSegments("A", twoTracks));
    const auto read = database->sourceSegments("A").value();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(indexes(read), (std::vector<std::int64_t> {0, 1, 2}));
    EXPECT_EQ(read[1], twoTracks[0]) << "each row keeps its own track";
}

TEST_F(MeetingSegments, ReplacingIsAllOrNothingAndTouchesOnlyThatMeeting)
{
    const std::vector<DiarizationSegmentRow> a = {speakerTurn("A", 0, "S1"), speakerTurn("A", 1, "S2")};
    const std::vector<DiarizationSegmentRow> b = {speakerTurn("B", 0, "S9")};
    ASSERT_TRUE(database->replaceDiarizationSegments("A", a));
    ASSERT_TRUE(database->replaceDiarizationSegments("B", b));
    EXPECT_EQ(database->meetingIDsWithDiarization().value(), (std::set<std::string> {"A", "B"}));

    // A repeated index fails the insert; the delete before it rolls back.
    const std::vector<DiarizationSegmentRow> repeated = {speakerTurn("A", 0, "X"), speakerTurn("A", 0, "Y")};
    EXPECT_FALSE(database->replaceDiarizationSegments("A", repeated));
    EXPECT_EQ(database->diarizationSegments("A").value(), a);
    // Rows for a meeting that does not exist fail on the foreign key.
    const std::vector<DiarizationSegmentRow> orphan = {speakerTurn("Z", 0, "S1")};
    EXPECT_FALSE(database->replaceDiarizationSegments("Z", orphan));

    ASSERT_TRUE(database->replaceDiarizationSegments("A", {}));
    EXPECT_TRUE(database->diarizationSegments("A").value().empty());
    EXPECT_EQ(database->diarizationSegments("B").value(), b);
    EXPECT_EQ(database->meetingIDsWithDiarization().value(), (std::set<std::string> {"B"}));
}

TEST_F(MeetingSegments, ReplacingOverStoredRowsLeavesExactlyTheNewList)
{
    const auto rows = [](std::initializer_list<std::pair<std::int64_t, const char*>> spec) {
        std::vector<DiarizationSegmentRow> result;
        for (const auto& [idx, speaker] : spec) {
            result.push_back(speakerTurn("A", idx, speaker));
        }
        return result;
    };
    const auto stored = rows({{0, "S1"}, {1, "S2"}, {2, "S1"}, {3, "S2"}});
    const struct {
        const char* name;
        std::vector<DiarizationSegmentRow> next;
    } cases[] = {
        {"unchanged", stored},
        {"one speaker changed", rows({{0, "S1"}, {1, "S9"}, {2, "S1"}, {3, "S2"}})},
        {"first and last gone", rows({{1, "S2"}, {2, "S1"}})},
        {"rows added between and after", rows({{0, "S1"}, {1, "S2"}, {2, "S1"}, {3, "S2"}, {5, "S3"}, {9, "S3"}})},
        {"given out of order, one changed", rows({{3, "S2"}, {0, "S7"}, {2, "S1"}, {1, "S2"}})},
        {"every row changed", rows({{0, "X"}, {1, "X"}, {2, "X"}, {3, "X"}})},
        {"indexes moved", rows({{4, "S1"}, {5, "S2"}, {6, "S1"}, {7, "S2"}})},
        {"emptied", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(database->replaceDiarizationSegments("A", stored)) << c.name;
        ASSERT_TRUE(database->replaceDiarizationSegments("A", c.next)) << c.name;
        auto expected = c.next;
        std::ranges::sort(expected, {}, &DiarizationSegmentRow::idx);
        EXPECT_EQ(database->diarizationSegments("A").value(), expected) << c.name;
    }

    // A stored row that no longer reads is replaced like any other.
    ASSERT_TRUE(database->replaceDiarizationSegments("A", stored));
    sql("UPDATE diarization_segment SET source_track = 'both' WHERE meeting_id = 'A' AND idx = 2");
    ASSERT_FALSE(database->diarizationSegments("A"));
    ASSERT_TRUE(database->replaceDiarizationSegments("A", stored));
    EXPECT_EQ(database->diarizationSegments("A").value(), stored);
}

TEST_F(MeetingSegments, InTransactionFormsCommitWithTheCallersOtherWrites)
{
    const std::vector<TranscriptSourceSegmentRow> rows = {segment("A", 0, Track::single)};
    const auto failed = database->queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        if (const auto done = MeetingsDatabase::replaceSourceSegments(connection, "A", rows); !done) {
            return done;
        }
        return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 0, "the caller's own write failed"});
    });
    EXPECT_FALSE(failed);
    EXPECT_TRUE(database->sourceSegments("A").value().empty());
}

TEST_F(MeetingSegments, RepairQueueIsOldestFirstWhateverTheStatus)
{
    const auto repair = [](std::string id, std::int64_t created, SpeakerProfileRepairStatus status) {
        return SpeakerProfileRepairRow {std::move(id), "A", "{}", status, std::nullopt, at(created), at(created)};
    };
    const auto written = database->queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        for (const auto& row : {repair("new", 300, SpeakerProfileRepairStatus::pending),
                                repair("failed", 100, SpeakerProfileRepairStatus::failed),
                                repair("mid", 200, SpeakerProfileRepairStatus::pending)}) {
            if (const auto done = row.insert(connection); !done) {
                return done;
            }
        }
        return {};
    });
    ASSERT_TRUE(written);
    std::vector<std::string> order;
    const auto queue = database->pendingSpeakerProfileRepairs().value();
    for (const auto& row : queue) {
        order.push_back(row.id);
    }
    EXPECT_EQ(order, (std::vector<std::string> {"failed", "mid", "new"}));
    EXPECT_TRUE(database->deleteSpeakerProfileRepair("mid").value());
    EXPECT_FALSE(database->deleteSpeakerProfileRepair("mid").value());
    EXPECT_EQ(database->pendingSpeakerProfileRepairs().value().size(), 2u);

    sql("UPDATE speaker_profile_repair SET status = 'retrying' WHERE id = 'new'");
    EXPECT_FALSE(database->pendingSpeakerProfileRepairs()) << "an unknown status fails the read";
}

}  // namespace
