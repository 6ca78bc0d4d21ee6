// The retriever's keyword half reads the library search, the found meetings' row ids and their
// windows in one read: the windows must be those the three reads one after another give.
#include "AskTestSupport.h"

#include "Ask/AskRetriever.h"
#include "Ask/TranscriptChunker.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using namespace meetingstest;

class AskLexicalCandidates : public FileDatabaseTest {
protected:
    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        // Long meetings, so a meeting has several windows and its excerpts fall in different ones;
        // more meetings than the search keeps, so its ranking decides which come back.
        std::mt19937 random(5);
        const char* topics[] = {"budget review numbers", "launch date slips", "vendor storage price", "office harbour move"};
        for (int m = 0; m < 48; ++m) {
            const std::string id = "L" + std::to_string(m);
            MeetingRow row = meeting(id, "l" + std::to_string(m));
            row.startedAt = at(5'000'000 + (m * 7 % 48) * 900);
            row.workspaceID = m % 5 == 4 ? "work" : "personal";
            std::vector<TranscriptTurnRow> turns;
            for (int t = 0; t < 24; ++t) {
                std::string text = "In part " + std::to_string(t) + " we spoke about the " + topics[random() % 4];
                // Turns of every length: a meeting's best and worst rows rank the meetings differently.
                for (int pad = int(random() % 31); pad > 0; --pad) text += pad % 3 ? " and then some more" : " talk";
                turns.push_back(turn(id, t, t % 2 ? "Ann" : "Ben", text + "."));
            }
            add(row, turns);
            std::vector<AskEmbeddedChunk> windows;
            for (AskChunk& chunk : TranscriptChunker::chunks(turns)) {
                windows.push_back({std::move(chunk), {1, 0}});
            }
            ASSERT_GT(windows.size(), 2u);
            if (m != 7) {  // one meeting not indexed yet: its hits map to no window
                ASSERT_TRUE(database->replaceAskIndex(id, windows, TranscriptChunker::version, "m", at(5)));
            }
        }
    }

    // The search, then each meeting's row id and windows, each a read of its own.
    std::vector<AskChunkAddress> oneReadAfterAnother(const std::string& question)
    {
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        const auto results = database->searchMeetings(question, WorkspaceID::personal(), {MeetingSearchField::transcript},
                                                      30, 3, std::nullopt, std::nullopt, now);
        EXPECT_TRUE(results);
        std::vector<AskChunkAddress> addresses;
        std::set<AskChunkAddress> seen;
        for (const MeetingSearchResult& result : results.value_or(std::vector<MeetingSearchResult> {})) {
            const auto id = database->meetingID(result.slug).value_or(std::nullopt);
            const auto spans = id ? database->askChunkSpans(*id).value_or(std::vector<AskChunkSpan> {})
                                  : std::vector<AskChunkSpan> {};
            for (const MeetingSearchSnippet& snippet : result.snippets) {
                for (const AskChunkSpan& span : spans) {
                    if (snippet.turnIndex && span.turnStartIdx <= *snippet.turnIndex && span.turnEndIdx >= *snippet.turnIndex) {
                        if (seen.insert({*id, span.idx}).second) {
                            addresses.push_back({*id, span.idx});
                        }
                        break;
                    }
                }
            }
        }
        return addresses;
    }
};

TEST_P(AskLexicalCandidates, OneReadGivesTheWindowsOfTheSearchAndTwoLookups)
{
    const char* questions[] = {"talk", "part 3", "budget", "the launch", "vendor storage", "harbour", "spoke about",
                               "and then some", "In", "nothing matches this", "!!", "Ann"};
    bool anyWindows = false;
    for (const char* question : questions) {
        const auto candidates = AskRetriever::lexicalCandidates(question, {database, WorkspaceID::personal()});
        ASSERT_TRUE(candidates) << question;
        EXPECT_EQ(*candidates, oneReadAfterAnother(question)) << question;
        anyWindows = anyWindows || candidates->size() > 30;
    }
    EXPECT_TRUE(anyWindows);
}

INSTANTIATE_TEST_SUITE_P(Storage, AskLexicalCandidates, ::testing::Values(Storage::plaintext, Storage::encrypted),
                         storageName);

}  // namespace
