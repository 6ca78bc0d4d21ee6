#include "FileDatabaseTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace meetingstest;

AskEmbeddedChunk chunk(std::int64_t idx, std::vector<float> vector = {1.0f, 0.5f})
{
    return {{idx, idx * 3, idx * 3 + 2, 10.0 * double(idx), {"Ann", "Ben"}, "window " + std::to_string(idx)},
            std::move(vector)};
}

class AskIndex : public FileDatabaseTest {
protected:
    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            MeetingRow row = meeting("A" + std::to_string(i), "a" + std::to_string(i));
            row.startedAt = at(1'000'000 + i * 100);
            add(row, {turn(row.id, 0, "Ann", "hello")});
        }
    }
    std::vector<std::string> stale(std::optional<std::int64_t> limit = {}, std::string model = "m1")
    {
        return database->askStaleMeetingIDs(1, model, limit).value();
    }
};

TEST_P(AskIndex, ReplacementStalenessAndCoverage)
{
    EXPECT_EQ(stale(), (std::vector<std::string> {"A2", "A1", "A0"})) << "newest first";
    EXPECT_EQ(stale(2), (std::vector<std::string> {"A2", "A1"}));
    ASSERT_TRUE(database->replaceAskIndex("A0", {}, 1, "m1", at(5)));
    ASSERT_TRUE(database->replaceAskIndex("A1", {chunk(0), chunk(1)}, 1, "m1", at(5)));
    ASSERT_TRUE(database->replaceAskIndex("A1", {chunk(2)}, 1, "m1", at(6)));
    EXPECT_EQ(query("SELECT meeting_id, chunk_count FROM ask_index_state ORDER BY meeting_id"),
              Table({{"A0", "0"}, {"A1", "1"}}));
    EXPECT_EQ(stale(), (std::vector<std::string> {"A2"}));
    EXPECT_EQ(stale({}, "m2").size(), 3u) << "another model makes every meeting stale";
    EXPECT_EQ(database->askIndexCoverage(1, "m1").value(), (AskIndexCoverage {2, 3}));

    const auto refused = database->replaceAskIndex("A1", {chunk(7), chunk(7)}, 1, "m1", at(7));
    EXPECT_FALSE(refused) << "a repeated idx fails";
    EXPECT_FALSE(database->replaceAskIndex("NOPE", {chunk(0)}, 1, "m1", at(7)));
    EXPECT_EQ(database->askChunkSpans("A1").value(), (std::vector<AskChunkSpan> {{2, 6, 8}})) << "earlier index intact";
    EXPECT_TRUE(database->askChunkSpans("A2").value().empty());

    // A replaced transcript drops the meeting's index.
    ASSERT_TRUE(database->queue().write([](Connection& c) -> std::expected<TranscriptRevisionState, MeetingsDatabaseError> {
        return MeetingsDatabase::replaceTranscriptPayload(c, "A1", TranscriptReplacementPayload {"t", {turn("A1", 0, "Ann", "changed")}, {}, {}}, at(8),
                                                          true);
    }));
    EXPECT_EQ(stale(), (std::vector<std::string> {"A2", "A1"}));
    EXPECT_TRUE(database->askChunkSpans("A1").value().empty());
    EXPECT_EQ(database->meetingID("a1").value(), "A1");
    EXPECT_EQ(database->meetingID("nope").value(), std::nullopt);
}

TEST_P(AskIndex, VectorsAndRetrievedChunks)
{
    ASSERT_TRUE(database->replaceAskIndex("A0", {chunk(0, {0.25f, -1.0f}), chunk(1, {})}, 1, "m1", at(5)));
    ASSERT_TRUE(database->replaceAskIndex("A1", {chunk(0)}, 1, "m2", at(5)));
    sql("UPDATE ask_chunk SET vector = x'00112233445566778899' WHERE meeting_id = 'A0' AND idx = 1");
    auto vectors = database->askVectors(1, "m1", WorkspaceID::personal()).value();
    std::sort(vectors.begin(), vectors.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    EXPECT_EQ(vectors, (std::vector<AskVector> {{{"A0", 0}, {0.25f, -1.0f}}, {{"A0", 1}, {}}}))
        << "10 bytes read as no values; the other model's chunks are not returned";
    EXPECT_TRUE(database->askVectors(1, "m1", WorkspaceID {"work"}).value().empty());
    sql("UPDATE meeting SET workspace_id = 'work' WHERE id = 'A0'");
    EXPECT_EQ(database->askVectors(1, "m1", WorkspaceID {"work"}).value().size(), 2u) << "moved without reindexing";

    sql("UPDATE ask_chunk SET speakers = 'not json' WHERE meeting_id = 'A1'");
    const auto chunks = database->askRetrievedChunks({{"A1", 0}, {"A0", 0}, {"A9", 0}, {"A1", 0}}).value();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].address, (AskChunkAddress {"A1", 0}));
    EXPECT_TRUE(chunks[0].speakers.empty());
    EXPECT_EQ(chunks[1].slug, "a0");
    EXPECT_EQ(chunks[1].speakers, (std::vector<std::string> {"Ann", "Ben"}));
    EXPECT_EQ(chunks[1].meetingStartedAt, at(1'000'000));
    EXPECT_EQ(chunks[2], chunks[0]) << "an address given twice is returned twice";
    EXPECT_TRUE(database->askRetrievedChunks({}).value().empty());
}

// A library of many meetings for scans split in shares: meeting i has i % 7 windows, each
// vector naming its meeting and window; one meeting in the other workspace, one indexed with
// another model.
class AskShares : public FileDatabaseTest {
protected:
    struct Seen {
        std::string meetingID;
        std::int64_t idx = 0;
        std::vector<std::uint8_t> bytes;
        friend bool operator==(const Seen&, const Seen&) = default;
    };
    using Shares = std::vector<std::vector<Seen>>;

    static constexpr int meetings = 40;

    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        for (int i = 0; i < meetings; ++i) {
            const std::string id = "S" + std::to_string(100 + i);
            MeetingRow row = meeting(id, "s" + std::to_string(100 + i));
            // Not in id order, so the scan's order is the meetings' and not the table's.
            row.startedAt = at(2'000'000 + (i * 17 % meetings) * 60);
            row.workspaceID = i == 5 ? "work" : WorkspaceID::personal().rawValue;
            add(row, {turn(id, 0, "Ann", "hello")});
            ASSERT_TRUE(database->replaceAskIndex(id, windows(i, i % 7), 1, i == 6 ? "m2" : "m1", at(5)));
        }
    }
    static std::vector<AskEmbeddedChunk> windows(int meetingNumber, int count, float variant = 0)
    {
        std::vector<AskEmbeddedChunk> made;
        for (int idx = 0; idx < count; ++idx) {
            made.push_back(chunk(idx, {float(meetingNumber), float(idx), variant}));
        }
        return made;
    }

    // Each share's rows in the order its visitor saw them; every visitor must stay on one thread.
    Shares scan(std::size_t shares)
    {
        Shares seen(shares);
        std::vector<std::set<std::thread::id>> threads(shares);
        std::vector<MeetingsDatabase::AskVectorVisitor> visitors;
        for (std::size_t share = 0; share < shares; ++share) {
            visitors.push_back([&rows = seen[share], &ids = threads[share]](std::string_view meetingID, std::int64_t idx,
                                                                          std::span<const std::uint8_t> bytes) {
                rows.push_back({std::string(meetingID), idx, {bytes.begin(), bytes.end()}});
                ids.insert(std::this_thread::get_id());
            });
        }
        const auto read = database->scanAskVectorsInShares(1, "m1", WorkspaceID::personal(), visitors);
        EXPECT_TRUE(read) << read.error();
        for (const auto& ids : threads) {
            EXPECT_LE(ids.size(), 1u) << "a share's visitor ran on more than one thread";
        }
        return seen;
    }
    static std::vector<Seen> joined(const Shares& shares)
    {
        std::vector<Seen> all;
        for (const auto& share : shares) {
            all.insert(all.end(), share.begin(), share.end());
        }
        return all;
    }
};

TEST_P(AskShares, SharesInOrderAreTheScanOfOneConnection)
{
    const Shares one = scan(1);
    EXPECT_EQ(database->openReadConnections(), 0u) << "one share reads on the database's own connection";
    const std::vector<Seen> single = one.front();

    // Newest meeting first, windows by idx; the other workspace's and the other model's left out.
    std::vector<std::pair<std::int64_t, std::string>> expectedMeetings;
    std::size_t expectedRows = 0;
    for (int i = 0; i < meetings; ++i) {
        if (i % 7 != 0 && i != 5 && i != 6) {
            expectedMeetings.emplace_back(-(i * 17 % meetings), "S" + std::to_string(100 + i));
            expectedRows += std::size_t(i % 7);
        }
    }
    std::sort(expectedMeetings.begin(), expectedMeetings.end());
    ASSERT_EQ(single.size(), expectedRows);
    std::size_t row = 0;
    for (const auto& [newest, id] : expectedMeetings) {
        for (std::int64_t idx = 0; row < single.size() && single[row].meetingID == id; ++idx, ++row) {
            ASSERT_EQ(single[row].idx, idx) << id;
        }
    }
    EXPECT_EQ(row, single.size()) << "meetings out of order";

    for (const std::size_t shares : {std::size_t(2), std::size_t(4), std::size_t(7), std::size_t(32)}) {
        const Shares split = scan(shares);
        EXPECT_EQ(joined(split), single) << shares << " shares";
        const auto used = std::count_if(split.begin(), split.end(), [](const auto& share) { return !share.empty(); });
        EXPECT_GE(std::size_t(used), std::min<std::size_t>(shares, 4)) << "the windows are spread over the shares";
        for (std::size_t share = 1; share < split.size(); ++share) {
            if (!split[share].empty() && !split[share - 1].empty()) {
                EXPECT_NE(split[share].front().meetingID, split[share - 1].back().meetingID)
                    << "a meeting is read whole by one share";
            }
        }
    }
    EXPECT_EQ(database->openReadConnections(), 32u) << "connections are kept and reused";
    (void)scan(4);
    EXPECT_EQ(database->openReadConnections(), 32u);
}

TEST_P(AskShares, AWriteInProgressNeitherHoldsUpNorShowsInTheScan)
{
    const std::vector<Seen> before = joined(scan(4));
    // A write left open on the database's own queue, halfway through a meeting's new index.
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto writing = database->queue().writeAsync([&](Connection& connection) -> std::expected<void, DatabaseError> {
        auto done = connection.execute("DELETE FROM ask_chunk WHERE meeting_id = 'S101';"
                                       "UPDATE ask_chunk SET vector = x'0000803f' WHERE meeting_id = 'S102'");
        inside.set_value();
        released.wait();
        return done;
    });
    inside.get_future().wait();
    auto scanning = std::async(std::launch::async, [this] { return joined(scan(4)); });
    const bool finished = scanning.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    release.set_value();
    writing.waitForFinished();
    ASSERT_TRUE(finished) << "the scan waited for the write";
    EXPECT_EQ(scanning.get(), before) << "nothing of a write still open is read";
    const std::vector<Seen> after = joined(scan(4));
    EXPECT_EQ(after, scan(1).front());
    EXPECT_EQ(after.size(), before.size() - 1) << "the committed write is read";
}

TEST_P(AskShares, ReadConnectionsThatCannotOpenLeaveTheScanToTheOwnConnection)
{
    const std::vector<Seen> single = scan(1).front();
    // The open connection keeps the file; a new one finds nothing at its name.
    const auto path = folder / "meetings.sqlite";
    std::filesystem::rename(path, folder / "moved.sqlite");
    const Shares split = scan(4);
    std::filesystem::rename(folder / "moved.sqlite", path);
    EXPECT_EQ(joined(split), single);
    EXPECT_EQ(database->openReadConnections(), 0u);
}

// Meetings indexed anew over and over while scans in shares run: each scan reads every meeting
// either before or after a change, never half of one.
TEST_P(AskShares, CommitsDuringScansNeverSplitAMeeting)
{
    std::atomic<bool> scanning = true;
    std::atomic<int> commits = 0;
    std::thread writer([&] {
        for (int round = 0; scanning || commits < 2; ++round) {
            const bool wide = round % 2 == 0;
            for (const int i : {9, 23, 38}) {
                const auto written = database->replaceAskIndex("S" + std::to_string(100 + i),
                                                               windows(i, wide ? 6 : 2, wide ? 1.0f : 2.0f), 1, "m1", at(6));
                EXPECT_TRUE(written) << written.error();
            }
            ++commits;
        }
    });
    for (int round = 0; round < 15 || commits < 2; ++round) {
        std::map<std::string, std::vector<Seen>> byMeeting;
        for (Seen& seen : joined(scan(4))) {
            byMeeting[seen.meetingID].push_back(std::move(seen));
        }
        for (const int i : {9, 23, 38}) {
            const auto& rows = byMeeting["S" + std::to_string(100 + i)];
            std::set<float> variants;
            for (const Seen& seen : rows) {
                float variant = 0;
                std::memcpy(&variant, seen.bytes.data() + 8, sizeof variant);
                variants.insert(variant);
            }
            EXPECT_EQ(variants.size(), 1u) << "two versions of one meeting in one scan";
            const float variant = variants.empty() ? -1 : *variants.begin();
            const std::size_t expected = variant == 0 ? std::size_t(i % 7) : variant == 1 ? 6 : 2;
            EXPECT_EQ(rows.size(), expected) << "a meeting read before, during and after a change";
        }
    }
    scanning = false;
    writer.join();
}

INSTANTIATE_TEST_SUITE_P(Storage, AskShares, ::testing::Values(Storage::plaintext, Storage::encrypted), storageName);

INSTANTIATE_TEST_SUITE_P(Storage, AskIndex, ::testing::Values(Storage::plaintext, Storage::encrypted), storageName);

}  // namespace
