#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Detail/MeetingDocumentFindModel.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"

#include "Support/Platform/NotificationBus.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

using Place = std::pair<std::int64_t, std::int32_t>;

// Find and correct against the transcript service on an encrypted meetings database: the find
// model's drafts are what the service stores, and the reloaded transcript moves it on.
class FindAndCorrectStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x2a);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        MeetingRow row;
        row.id = "M1";
        row.slug = "m1";
        row.title = "Sync";
        row.transcriptMD = "ignored: the turns are stored";
        const std::vector<TranscriptTurnRow> turns {
            {"M1", 0, 0, "Ann", "ship on friday, or friday", "ship on friday, or friday"},
            {"M1", 1, 4, "Bo", "friday works", "friday works"}};
        ASSERT_TRUE(database->upsert(row, {}, turns, {}, {}, {}, std::nullopt));
        service = std::make_unique<MeetingTranscriptService>(database, &bus);
        reload();
        find.setCorrectionAvailable(true);
        find.setScope(MeetingDocumentFindScope::transcript);
        find.setQuery("friday");
        find.requestCorrecting();
        find.setCorrectForm("Friday");
        find.remembersCorrection = false;
    }
    void reload()
    {
        const auto content = MeetingDetailContent::from(MeetingDetailContent::loadData("m1", *database));
        ASSERT_TRUE(content);
        find.replaceDocument(std::nullopt, content->turns, {});
    }
    // Runs one Correct / Correct All the way the owner does, then reloads.
    bool correct(bool all)
    {
        const auto draft = find.beginCorrection(all);
        if (!draft) {
            return false;
        }
        const MeetingTranscriptCorrectionRequest request {"m1", draft->turnIndex, draft->sourceText,
                                                          draft->sourceUTF16Range, draft->correctedText,
                                                          draft->rememberForFuture, draft->correctsAllMatches};
        const auto stored = QCoro::waitFor(service->apply(request, QPointer<UndoManager>()));
        find.finishCorrection(stored.has_value());
        reload();
        return stored.has_value();
    }
    std::vector<Place> places()
    {
        std::vector<Place> out;
        for (const auto& match : find.matches()) {
            out.emplace_back(match.location.id, match.location.begin);
        }
        return out;
    }
    std::optional<Place> current()
    {
        const auto match = find.currentMatch();
        return match ? std::optional(Place {match->location.id, match->location.begin}) : std::nullopt;
    }
    std::vector<std::string> storedTexts()
    {
        std::vector<std::string> out;
        for (const auto& turn : MeetingDetailContent::loadData("m1", *database).turns) {
            out.push_back(turn.text);
        }
        return out;
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    NotificationBus bus;
    std::unique_ptr<MeetingTranscriptService> service;
    MeetingDocumentFindModel find;
};

TEST_F(FindAndCorrectStore, CorrectMovesOnToTheNextPlaceAndCorrectAllFinishesTheRest)
{
    ASSERT_EQ(places(), (std::vector<Place> {{0, 8}, {0, 19}, {1, 0}}));
    find.next();
    ASSERT_TRUE(correct(false));
    EXPECT_EQ(storedTexts(), (std::vector<std::string> {"ship on friday, or Friday", "friday works"}));
    EXPECT_EQ(places(), (std::vector<Place> {{0, 8}, {1, 0}}));
    EXPECT_EQ(current(), (Place {1, 0}));

    ASSERT_TRUE(correct(true));
    EXPECT_EQ(storedTexts(), (std::vector<std::string> {"ship on Friday, or Friday", "Friday works"}));
    EXPECT_TRUE(find.matches().empty());
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(find.resumePoint(), std::nullopt);
}

TEST_F(FindAndCorrectStore, ARefusedStoreKeepsTheRowAndItsCurrentPlace)
{
    find.next();
    // A source that no longer reads as the stored turn does: the service refuses.
    const auto draft = find.beginCorrection(false);
    ASSERT_TRUE(draft);
    const MeetingTranscriptCorrectionRequest stale {"m1", draft->turnIndex, "nothing like it", draft->sourceUTF16Range,
                                                    draft->correctedText, false, false};
    const auto stored = QCoro::waitFor(service->apply(stale, QPointer<UndoManager>()));
    ASSERT_FALSE(stored);
    find.finishCorrection(false);
    EXPECT_EQ(find.resumePoint(), std::nullopt);
    EXPECT_TRUE(find.isCorrecting());
    EXPECT_EQ(current(), (Place {0, 19}));
    reload();
    EXPECT_EQ(current(), (Place {0, 19}));
}

}  // namespace
