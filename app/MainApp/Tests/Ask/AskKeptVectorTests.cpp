// Questions answered from the vectors the database keeps between them: after every kind of
// change to the library the excerpts must be those a read of every stored vector gives.
#include "AskTestSupport.h"

#include "Ask/AskRetriever.h"
#include "Ask/TranscriptChunker.h"

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;

constexpr const char* model = "kept-test";

std::vector<AskEmbeddedChunk> windowsOf(const std::vector<std::vector<float>>& vectors)
{
    std::vector<AskEmbeddedChunk> windows;
    for (std::size_t idx = 0; idx < vectors.size(); ++idx) {
        windows.push_back({{std::int64_t(idx), 0, 0, 10.0 * double(idx), {"Ann"}, "window"}, vectors[idx]});
    }
    return windows;
}

class AskKeptVectors : public FileDatabaseTest {
protected:
    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        // Eight meetings of three windows, every similarity apart.
        for (int m = 0; m < 8; ++m) {
            const std::string id = "K" + std::to_string(m);
            MeetingRow row = meeting(id, "k" + std::to_string(m));
            row.startedAt = at(4'000'000 + m * 600);
            add(row, {turn(id, 0, "Ann", "hello")});
            std::vector<std::vector<float>> vectors;
            for (int w = 0; w < 3; ++w) {
                vectors.push_back({0.3f + 0.05f * float(m) + 0.01f * float(w), 1, 0, 0});
            }
            ASSERT_TRUE(database->replaceAskIndex(id, windowsOf(vectors), TranscriptChunker::version, model, at(5)));
        }
    }

    AskRetrieval retrieve(bool kept)
    {
        const AskRetriever retriever {{database, WorkspaceID::personal()},
                                      [](std::string) -> QCoro::Task<std::expected<std::vector<float>, std::string>> {
                                          co_return std::vector<float> {1, 0, 0, 0};
                                      },
                                      model,
                                      {0.15, 0.45},
                                      {},
                                      1,
                                      kept};
        const auto retrieved = asktest::finish(retriever.retrieve("quarterly numbers"));
        EXPECT_TRUE(retrieved) << retrieved.error();
        return retrieved ? *retrieved : AskRetrieval::empty();
    }

    // How many meetings the next walk takes from memory, and how many windows from the store.
    std::pair<int, int> walkSources()
    {
        std::pair<int, int> sources;
        const auto walked = database->readAskIndex([&](AskIndexSnapshot& snapshot) {
            return snapshot.walk(
                TranscriptChunker::version, model, WorkspaceID::personal(),
                [&](const AskKeptMeeting&) { ++sources.first; },
                [&](std::string_view, std::int64_t, std::span<const std::uint8_t>) { ++sources.second; });
        });
        EXPECT_TRUE(walked) << walked.error();
        return sources;
    }
};

TEST_P(AskKeptVectors, AChangedLibraryIsNeverAnsweredFromVectorsKeptBeforeTheChange)
{
    const AskRetrieval first = retrieve(true);
    ASSERT_EQ(first, retrieve(false));
    ASSERT_FALSE(first.chunks.empty());
    EXPECT_GT(database->keptAskVectorBytes(), 0u);
    EXPECT_EQ(walkSources(), std::make_pair(8, 0)) << "a second question reads no vector from the store";

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const auto reindex = [this](MeetingsDatabase& handle, const char* id, const char* stamp,
                                std::vector<std::vector<float>> vectors) {
        ASSERT_TRUE(handle.replaceAskIndex(id, windowsOf(vectors), TranscriptChunker::version, stamp, at(5)));
    };
    const std::vector<float> top {1, 0, 0, 0};
    const std::vector<Change> changes = {
        {"indexed again with other vectors, as many and at the same time",
         [&] { reindex(*database, "K1", model, {top, top, {0, 1, 0, 0}}); }},
        {"indexed again through another handle on the file",
         [&] { reindex(*otherDatabase(), "K1", model, {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}}); }},
        {"transcript saved again, which drops its index, then indexed again",
         [&] {
             MeetingRow row = meeting("K2", "k2");
             row.startedAt = at(4'000'000 + 2 * 600);
             add(row, {turn("K2", 0, "Ann", "hello again")});
             reindex(*database, "K2", model, {top, {0.9f, 0.1f, 0, 0}, top});
         }},
        {"meeting deleted", [&] { sql("DELETE FROM meeting WHERE id = 'K7'"); }},
        {"meeting moved to the other workspace",
         [&] {
             const std::string slugs[] = {"k6"};
             ASSERT_TRUE(database->moveMeetings(slugs, WorkspaceID {"work"}, at(6)));
         }},
        {"indexed under another model", [&] { reindex(*database, "K5", "another-model", {top, top, top}); }},
        {"two meetings tie at the top", [&] {
             reindex(*database, "K3", model, {{2, 0, 0, 0}});
             reindex(*database, "K4", model, {{2, 0, 0, 0}});
         }},
        {"the older of the tie now starts later, so it is read first",
         [&] { sql("UPDATE meeting SET started_at = '2030-01-01 00:00:00.000' WHERE id = 'K3'"); }},
    };
    AskRetrieval before = first;
    for (const Change& change : changes) {
        change.apply();
        const AskRetrieval scanned = retrieve(false);
        EXPECT_NE(scanned, before) << change.what << ": the change must show in the excerpts";
        EXPECT_EQ(retrieve(true), scanned) << change.what;
        EXPECT_EQ(retrieve(true), scanned) << change.what << ", asked again";
        before = scanned;
    }

    reindex(*database, "K1", model, {top, top, top});
    EXPECT_EQ(walkSources(), std::make_pair(4, 3)) << "only the meeting indexed again is read from the store";
}

TEST_P(AskKeptVectors, KeptVectorsStayWithinTheirBudget)
{
    const AskRetrieval scanned = retrieve(false);
    retrieve(true);
    const std::size_t all = database->keptAskVectorBytes();
    ASSERT_GT(all, 0u);
    for (const std::size_t budget : {all / 3, std::size_t(0), all}) {
        database->setAskVectorBudget(budget);
        EXPECT_LE(database->keptAskVectorBytes(), budget);
        EXPECT_EQ(retrieve(true), scanned) << "budget " << budget;
        EXPECT_EQ(retrieve(true), scanned) << "budget " << budget << ", asked again";
        EXPECT_LE(database->keptAskVectorBytes(), budget);
        if (budget > 0) {
            EXPECT_GT(database->keptAskVectorBytes(), 0u) << "budget " << budget;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, AskKeptVectors, ::testing::Values(Storage::plaintext, Storage::encrypted), storageName);

}  // namespace
