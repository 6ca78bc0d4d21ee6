#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using meetingstest::at;
using meetingstest::meeting;
using meetingstest::Table;
using TitleSource = OutputTitleSource;

OutputProvenance suggestion(std::string model = "local-model")
{
    OutputProvenance record;
    record.contentKind = OutputContentKind::suggestedTitle;
    record.provider = "local_ollama";
    record.model = std::move(model);
    return record;
}

// Title, title_auto and the stored title provenance's three values, as one comparable row.
struct TitleState {
    std::string title;
    std::optional<std::string> titleAuto;
    std::optional<TitleSource> titleSource;
    std::optional<bool> titleApplied;
    std::optional<TitleSource> previousTitleSource;
    friend bool operator==(const TitleState&, const TitleState&) = default;
    friend std::ostream& operator<<(std::ostream& os, const TitleState& s)
    {
        os << s.title << " / auto=" << s.titleAuto.value_or("-") << " / source=";
        if (s.titleSource) {
            os << *s.titleSource;
        }
        os << " applied=" << (s.titleApplied ? (*s.titleApplied ? "1" : "0") : "-") << " previous=";
        if (s.previousTitleSource) {
            os << *s.previousTitleSource;
        }
        return os;
    }
};

class MeetingTitles : public meetingstest::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        add(meeting("M", "m", "Initial"));
    }
    TitleState state()
    {
        const MeetingRow row = database->meetingBySlug("m").value().value();
        const auto records = database->outputProvenance("M").value();
        const auto it = records.find(OutputContentKind::suggestedTitle);
        if (it == records.end()) {
            return {row.title, row.titleAuto, std::nullopt, std::nullopt, std::nullopt};
        }
        return {row.title, row.titleAuto, it->second.titleSource, it->second.titleApplied,
                it->second.previousTitleSource};
    }
    Table titleSearchRows() { return query("SELECT content FROM meeting_search WHERE field = 'title'"); }
};

TEST_F(MeetingTitles, SuggestionsRenamesAndUndoMoveBetweenTheThreeStates)
{
    // Automatic suggestion, then a second one while the first is still undoable.
    EXPECT_TRUE(database->applySuggestedTitle("m", "AI one", "Initial", at(10), suggestion()).value());
    EXPECT_EQ(state(), (TitleState {"AI one", "Initial", TitleSource::aiSuggested, true, TitleSource::initial}));
    EXPECT_EQ(titleSearchRows(), Table({{"AI one"}}));
    EXPECT_FALSE(database->applySuggestedTitle("m", "AI two", "AI one", at(11), suggestion()).value());
    EXPECT_EQ(state().title, "AI one");

    // Undo brings the initial title back.
    EXPECT_TRUE(database->restoreAutoTitle("m", at(12)).value());
    EXPECT_EQ(state(), (TitleState {"Initial", std::nullopt, TitleSource::initial, true, std::nullopt}));
    EXPECT_FALSE(database->restoreAutoTitle("m", at(13)).value()) << "nothing to undo";

    // A typed title blocks automatic suggestions, even though nothing is pending.
    EXPECT_TRUE(database->updateTitle("m", "Typed", at(14)).value());
    EXPECT_EQ(state(), (TitleState {"Typed", std::nullopt, TitleSource::manual, true, std::nullopt}));
    EXPECT_FALSE(database->applySuggestedTitle("m", "AI three", "Typed", at(15), suggestion()).value());
    EXPECT_EQ(state().title, "Typed");

    // A suggestion the user asks for replaces a typed title; undo gives the typed one back as manual.
    EXPECT_TRUE(database->replaceTitleWithSuggestion("m", "Asked", at(16), suggestion("asked-model")).value());
    EXPECT_EQ(state(), (TitleState {"Asked", "Typed", TitleSource::aiSuggested, true, TitleSource::manual}));
    EXPECT_EQ(database->outputProvenance("M").value().at(OutputContentKind::suggestedTitle).model, "asked-model");
    EXPECT_TRUE(database->replaceTitleWithSuggestion("m", "Asked again", at(17), suggestion()).value());
    EXPECT_EQ(state().titleAuto, "Asked") << "a second suggestion keeps the first AI title for undo";
    EXPECT_TRUE(database->restoreAutoTitle("m", at(18)).value());
    EXPECT_EQ(state(), (TitleState {"Asked", std::nullopt, TitleSource::aiSuggested, true, std::nullopt}));
    EXPECT_EQ(titleSearchRows(), Table({{"Asked"}}));
}

TEST_F(MeetingTitles, RenameToTheSameTitleStillCountsAndEndsAPendingUndo)
{
    ASSERT_TRUE(database->applySuggestedTitle("m", "AI", "Initial", at(10), std::nullopt).value());
    EXPECT_TRUE(database->updateTitle("m", "AI", at(20)).value());
    EXPECT_EQ(state(), (TitleState {"AI", std::nullopt, TitleSource::manual, true, std::nullopt}));
    EXPECT_EQ(database->meetingBySlug("m").value()->updatedAt, at(20));
}

TEST_F(MeetingTitles, UnknownSlugsChangeNothing)
{
    EXPECT_FALSE(database->updateTitle("nope", "x", at(1)).value());
    EXPECT_FALSE(database->applySuggestedTitle("nope", "x", "y", at(1), suggestion()).value());
    EXPECT_FALSE(database->replaceTitleWithSuggestion("nope", "x", at(1), suggestion()).value());
    EXPECT_FALSE(database->restoreAutoTitle("nope", at(1)).value());
    EXPECT_FALSE(database->updateProtocolLanguage("nope", "German", "English", at(1)).value());
    EXPECT_EQ(state(), (TitleState {"Initial", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(MeetingTitles, ProvenanceOfAnotherKindIsRefusedAndRollsTheTitleBack)
{
    OutputProvenance summary = suggestion();
    summary.contentKind = OutputContentKind::summary;

    const auto asked = database->replaceTitleWithSuggestion("m", "Asked", at(1), summary);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().kind, MeetingsDatabaseError::Kind::invalidProvenance);

    const auto applied = database->applySuggestedTitle("m", "AI", "Initial", at(1), summary);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind, MeetingsDatabaseError::Kind::invalidProvenance);
    EXPECT_EQ(state(), (TitleState {"Initial", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(titleSearchRows(), Table({{"Initial"}}));
}

TEST_F(MeetingTitles, TheFirstLanguageChoiceRecordsTheLanguageOfTheStoredSummary)
{
    EXPECT_TRUE(database->updateProtocolLanguage("m", "German", "English", at(1)).value());
    EXPECT_TRUE(database->updateProtocolLanguage("m", "French", "Spanish", at(2)).value());
    const MeetingRow row = database->meetingBySlug("m").value().value();
    EXPECT_EQ(row.protocolLanguage, "French");
    EXPECT_EQ(row.protocolLanguageApplied, "English");
    EXPECT_EQ(row.updatedAt, at(2));
}

}  // namespace
