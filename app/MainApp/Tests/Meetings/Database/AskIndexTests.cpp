#include "FileDatabaseTest.h"

#include <gtest/gtest.h>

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
        return MeetingsDatabase::replaceTranscriptPayload(c, "A1", {"t", {turn("A1", 0, "Ann", "changed")}, {}, {}}, at(8),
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

INSTANTIATE_TEST_SUITE_P(Storage, AskIndex, ::testing::Values(Storage::plaintext, Storage::encrypted), storageName);

}  // namespace
