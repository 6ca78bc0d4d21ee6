#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Detail/MeetingDocumentFindModel.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Meetings/UI/MeetingFindCorrection.h"

#include "Support/Platform/NotificationBus.h"
#include "TemporaryFolder.h"
#include "ToastTestSupport.h"
#include "UI/ToastCenter.h"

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
    // Correct or Correct All through the meeting's store; records what was stored, then reloads.
    void correct(bool all, MeetingFindCorrection::Store store)
    {
        QCoro::waitFor(MeetingFindCorrection::correct(find, all, std::move(store)));
        reload();
    }
    MeetingFindCorrection::Store meetingStore()
    {
        auto inner = MeetingFindCorrection::serviceStore(service.get(), "m1", nullptr);
        return [this, inner](FindCorrectionDraft draft) -> QCoro::Task<bool> {
            drafts.push_back(draft);
            appliedWhileBusy = find.isApplyingCorrection() && !find.canApplyCorrection();
            auto storing = inner(std::move(draft));
            const bool stored = co_await storing;
            co_return stored;
        };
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
    std::vector<FindCorrectionDraft> drafts;
    bool appliedWhileBusy = false;
};

TEST_F(FindAndCorrectStore, CorrectMovesOnToTheNextPlaceAndCorrectAllFinishesTheRest)
{
    ASSERT_EQ(places(), (std::vector<Place> {{0, 8}, {0, 19}, {1, 0}}));
    find.next();
    correct(false, meetingStore());
    ASSERT_EQ(drafts.size(), 1U);
    EXPECT_TRUE(appliedWhileBusy);
    EXPECT_FALSE(find.isApplyingCorrection());
    EXPECT_EQ(storedTexts(), (std::vector<std::string> {"ship on friday, or Friday", "friday works"}));
    EXPECT_EQ(places(), (std::vector<Place> {{0, 8}, {1, 0}}));
    EXPECT_EQ(current(), (Place {1, 0}));

    correct(true, meetingStore());
    EXPECT_EQ(storedTexts(), (std::vector<std::string> {"ship on Friday, or Friday", "Friday works"}));
    EXPECT_TRUE(find.matches().empty());
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(find.resumePoint(), std::nullopt);
}

TEST_F(FindAndCorrectStore, ARefusedStoreKeepsTheRowAndItsCurrentPlace)
{
    find.next();
    // A source that no longer reads as the stored turn does: the service refuses.
    auto inner = MeetingFindCorrection::serviceStore(service.get(), "m1", nullptr);
    correct(false, [inner](FindCorrectionDraft draft) {
        draft.sourceText = "nothing like it";
        return inner(std::move(draft));
    });
    EXPECT_EQ(storedTexts(), (std::vector<std::string> {"ship on friday, or friday", "friday works"}));
    EXPECT_EQ(find.resumePoint(), std::nullopt);
    EXPECT_FALSE(find.isApplyingCorrection());
    EXPECT_TRUE(find.isCorrecting());
    EXPECT_EQ(current(), (Place {0, 19}));
}

TEST_F(FindAndCorrectStore, NothingIsStoredWithoutAStoreOrAPlace)
{
    correct(false, {});
    EXPECT_EQ(find.resumePoint(), std::nullopt);
    EXPECT_FALSE(find.isApplyingCorrection());
    find.setCorrectForm(" ");
    correct(true, meetingStore());
    EXPECT_TRUE(drafts.empty());
    EXPECT_EQ(storedTexts(), (std::vector<std::string> {"ship on friday, or friday", "friday works"}));
}

TEST_F(FindAndCorrectStore, TheUserHearsOfARefusalAndOfANewDictionaryEntry)
{
    ToastCenter toasts(std::make_shared<ManualScheduler>(), std::make_shared<RecordingAnnouncer>());
    const auto shown = [&] {
        // No host shows the centre here, so what it was asked to show waits in line.
        return toasts.pending().empty() ? QString() : toasts.pending().back().message;
    };
    auto inner = MeetingFindCorrection::serviceStore(service.get(), "m1", nullptr, &toasts);
    correct(false, [inner](FindCorrectionDraft draft) {
        draft.sourceText = "nothing like it";
        return inner(std::move(draft));
    });
    EXPECT_EQ(shown(), QStringLiteral("The transcript changed. Select the phrase again and retry."));
    EXPECT_FALSE(toasts.pending().back().action);

    find.remembersCorrection = true;
    correct(false, MeetingFindCorrection::serviceStore(service.get(), "m1", nullptr, &toasts));
    EXPECT_EQ(shown(), QStringLiteral("\u201CFriday\u201D added to the Dictionary"));
    ASSERT_TRUE(toasts.pending().back().action);
    EXPECT_EQ(toasts.pending().back().action->title, QStringLiteral("Undo"));

    // Without remembering, the Dictionary does not change and nothing more is said.
    const auto before = toasts.pending().size();
    find.remembersCorrection = false;
    correct(false, MeetingFindCorrection::serviceStore(service.get(), "m1", nullptr, &toasts));
    EXPECT_EQ(toasts.pending().size(), before);
}

}  // namespace
