// The retriever over a library of many meetings with its vector scan split over read
// connections: the ranked excerpts must be those of one connection, and of the full ranking.
#include "AskTestSupport.h"

#include "Ask/AskRetriever.h"
#include "Ask/TranscriptChunker.h"

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;

class AskRetrieverShares : public FileDatabaseTest {
protected:
    static constexpr const char* model = "shares-test";

    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        // 60 meetings of 1 to 9 windows. Every 23rd window points exactly at the question, so
        // the head of the ranking is a tie spread over the whole library: only the read order
        // ranks it.
        for (int i = 0; i < 60; ++i) {
            const std::string id = "R" + std::to_string(100 + i);
            MeetingRow row = meeting(id, "r" + std::to_string(100 + i));
            row.startedAt = at(3'000'000 + (i * 29 % 60) * 60);
            add(row, {turn(id, 0, "Ann", "hello")});
            std::vector<AskEmbeddedChunk> windows;
            for (int idx = 0; idx < i % 9 + 1; ++idx) {
                const int n = i * 7 + idx;
                std::vector<float> vector = n % 23 == 0 ? std::vector<float> {1, 0, 0, 0}
                                                        : std::vector<float> {float(n % 5), 1, 0.5f, float(n % 3)};
                windows.push_back({{idx, 0, 0, 10.0 * idx, {"Ann"}, "window"}, std::move(vector)});
            }
            ASSERT_TRUE(database->replaceAskIndex(id, windows, TranscriptChunker::version, model, at(5)));
        }
    }

    AskRetrieval retrieve(std::size_t shares)
    {
        const AskRetriever retriever {{database, WorkspaceID::personal()},
                                      [](std::string) -> QCoro::Task<std::expected<std::vector<float>, std::string>> {
                                          co_return std::vector<float> {1, 0, 0, 0};
                                      },
                                      model,
                                      {0.15, 0.45},
                                      {},
                                      shares,
                                      false};
        const auto retrieved = asktest::finish(retriever.retrieve("quarterly numbers"));
        EXPECT_TRUE(retrieved) << retrieved.error();
        return retrieved ? *retrieved : AskRetrieval::empty();
    }
};

TEST_P(AskRetrieverShares, ManyMeetingsRankTheSameOnOneConnectionAndOnSeveral)
{
    const auto all = database->askVectors(TranscriptChunker::version, model, WorkspaceID::personal());
    ASSERT_TRUE(all) << all.error();
    const auto ranked = AskRetriever::rankBySimilarity({1, 0, 0, 0}, *all);
    ASSERT_GT(ranked.size(), 10u);
    ASSERT_EQ(ranked[10].similarity, ranked[0].similarity) << "the head is a tie past the excerpts kept";

    const AskRetrieval one = retrieve(1);
    ASSERT_EQ(one.chunks.size(), 10u);
    for (std::size_t i = 0; i < one.chunks.size(); ++i) {
        EXPECT_EQ(one.chunks[i].address, ranked[i].address) << "excerpt " << i;
    }
    for (const std::size_t shares : {std::size_t(2), std::size_t(4), std::size_t(9)}) {
        EXPECT_EQ(retrieve(shares), one) << shares << " read connections";
    }
    EXPECT_EQ(database->openReadConnections(), 9u);
}

INSTANTIATE_TEST_SUITE_P(Storage, AskRetrieverShares, ::testing::Values(Storage::plaintext, Storage::encrypted),
                         storageName);

}  // namespace
