#include "Meetings/Detail/MeetingDocumentFindModel.h"

#include <gtest/gtest.h>

namespace {

using Kind = DocumentSearchLocation::Kind;
using Range = std::pair<std::int32_t, std::int32_t>;
using Ranges = std::vector<Range>;

MeetingDetailContent::Turn documentTurn(std::int64_t id, std::string speaker, std::string text, bool showsSpeaker = true)
{
    MeetingDetailContent::Turn t;
    t.id = id;
    t.speaker = std::move(speaker);
    t.text = std::move(text);
    t.showsSpeaker = showsSpeaker;
    return t;
}

TEST(DocumentTextSearch, CaseAndAccentBlindWithoutOverlaps)
{
    struct Case {
        const char* text;
        const char* query;
        Ranges ranges;
    };
    const Case cases[] = {
        {"aaaa", "aa", {{0, 2}, {2, 4}}},
        {"Send the R\xC3\xA9sum\xC3\xA9 today", "resume", {{9, 15}}},
        {"resume", "R\xC3\x89SUM\xC3\x89", {{0, 6}}},
        {"a b c", " ", {{1, 2}, {3, 4}}},
        {"\xF0\x9F\x98\x80 x", "x", {{3, 4}}},  // an emoji is two UTF-16 units
        {"nothing here", "zebra", {}},
        {"", "a", {}},
        {"abc", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DocumentTextSearch::ranges(c.text, c.query, "en_US"), c.ranges);
    }
}

struct FindFixture : ::testing::Test {
    MeetingDocumentFindModel find;

    void SetUp() override
    {
        find.replaceDocument(std::string("Plan: ship it. Ship later."),
                             {documentTurn(10, "Ann", "we ship today"), documentTurn(11, "Ann", "ship ship", false),
                              documentTurn(12, "Shipley", "no")},
                             {"legacy ship"});
    }
    std::vector<std::string> kinds()
    {
        std::vector<std::string> out;
        for (const auto& m : find.matches()) {
            out.push_back(std::to_string(int(m.location.kind)) + ":" + std::to_string(m.location.id) + ":"
                          + std::to_string(m.location.begin));
        }
        return out;
    }
};

TEST_F(FindFixture, ScopesSearchTheirOwnFragmentsInDocumentOrder)
{
    find.setQuery("ship");
    EXPECT_EQ(kinds(), (std::vector<std::string> {"0:0:6", "0:0:15"}));
    find.setScope(MeetingDocumentFindScope::transcript);
    // Speaker before text; a turn that hides its speaker name is not searched there.
    EXPECT_EQ(kinds(), (std::vector<std::string> {"2:10:3", "2:11:0", "2:11:5", "1:12:0"}));
    EXPECT_EQ(find.currentMatchIndex(), 0u);

    // Without turns, the legacy lines are searched.
    find.replaceDocument(std::nullopt, {}, {"no", "legacy ship"});
    EXPECT_EQ(kinds(), (std::vector<std::string> {"3:1:7"}));
    find.setScope(MeetingDocumentFindScope::protocolDocument);
    EXPECT_TRUE(find.matches().empty());
    EXPECT_EQ(find.resultPosition(), std::nullopt);
}

TEST_F(FindFixture, NextAndPreviousWrapAround)
{
    find.setScope(MeetingDocumentFindScope::transcript);
    find.setQuery("ship");
    ASSERT_EQ(find.matches().size(), 4u);
    find.previous();
    EXPECT_EQ(find.currentMatchIndex(), 3u);
    find.next();
    EXPECT_EQ(find.currentMatchIndex(), 0u);
    EXPECT_EQ(find.resultPosition(), (std::pair<std::size_t, std::size_t> {1, 4}));

    find.setQuery("");
    EXPECT_TRUE(find.matches().empty());
    EXPECT_EQ(find.currentMatch(), std::nullopt);
    find.next();
    EXPECT_EQ(find.currentMatchIndex(), std::nullopt);
}

TEST_F(FindFixture, ReplacingTheDocumentKeepsTheCurrentMatchByIdentity)
{
    find.setScope(MeetingDocumentFindScope::transcript);
    find.setQuery("ship");
    find.next();
    find.next();  // turn 11, second occurrence
    ASSERT_EQ(find.currentMatch()->id, (DocumentSearchMatch::ID {Kind::transcriptText, 11, 1}));

    // A new turn in front moves positions, not identities.
    find.replaceDocument(std::nullopt,
                         {documentTurn(9, "Bo", "ship first"), documentTurn(10, "Ann", "we ship today"),
                          documentTurn(11, "Ann", "ship ship", false)},
                         {});
    EXPECT_EQ(find.currentMatchIndex(), 3u);
    EXPECT_EQ(find.currentMatch()->id, (DocumentSearchMatch::ID {Kind::transcriptText, 11, 1}));

    // The place it pointed to is gone: the first match becomes current.
    find.replaceDocument(std::nullopt, {documentTurn(10, "Ann", "we ship today"), documentTurn(11, "Ann", "ship", false)}, {});
    EXPECT_EQ(find.currentMatchIndex(), 0u);

    // The same scope again does not search again.
    find.next();
    find.setScope(MeetingDocumentFindScope::transcript);
    EXPECT_EQ(find.currentMatchIndex(), 1u);
}

TEST_F(FindFixture, LibrarySearchHitsOpenTheBar)
{
    find.activate("ship", MeetingSearchTarget::titleOnly());
    find.activate("", MeetingSearchTarget::transcript(12));
    EXPECT_FALSE(find.isPresented);
    EXPECT_EQ(find.query(), "");

    find.activate("ship", MeetingSearchTarget::transcript(12));
    EXPECT_TRUE(find.isPresented);
    EXPECT_EQ(find.focusGeneration, 1);
    EXPECT_EQ(find.scope(), MeetingDocumentFindScope::transcript);
    EXPECT_EQ(find.currentMatch()->location.id, 12);
    EXPECT_EQ(find.transcriptSpeakerMatches(12).size(), 1u);
    EXPECT_EQ(find.transcriptTextMatches(11).size(), 2u);

    // A turn without a match leaves the current match where the search put it.
    find.activate("ship", MeetingSearchTarget::transcript(99));
    EXPECT_EQ(find.currentMatch()->location.id, 12);
    EXPECT_EQ(find.focusGeneration, 2);

    find.isPresented = false;
    EXPECT_TRUE(find.transcriptTextMatches(11).empty());  // hidden: no highlights

    find.reset();
    EXPECT_EQ(find.query(), "");
    EXPECT_EQ(find.scope(), MeetingDocumentFindScope::protocolDocument);
    EXPECT_TRUE(find.matches().empty());
}

}  // namespace
