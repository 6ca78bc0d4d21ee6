// The indexer's runs, waits and pauses on the encrypted meetings database, with an in-process
// embedder and waits the test releases.
#include "AskTestSupport.h"

#include "Ask/AskIndexer.h"
#include "Ask/TranscriptChunker.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;
using namespace asktest;

// Waits that the test ends by hand; each remembers its length.
struct Waits {
    struct Wait {
        double seconds = 0;
        CancellationToken cancel;
        bool released = false;
    };
    std::vector<std::shared_ptr<Wait>> all;

    AskSleep sleep()
    {
        return [this](double seconds, CancellationToken cancel) -> QCoro::Task<> {
            auto wait = std::make_shared<Wait>(Wait {seconds, cancel, false});
            all.push_back(wait);
            while (!wait->released && !wait->cancel.isCancelled()) {
                QTimer tick;
                tick.setSingleShot(true);
                tick.start(2);
                co_await qCoro(&tick, &QTimer::timeout);
            }
        };
    }
    std::vector<double> lengths() const
    {
        std::vector<double> out;
        for (const auto& w : all) out.push_back(w->seconds);
        return out;
    }
    // Releases the newest pending wait of this length.
    bool release(double seconds)
    {
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)->seconds == seconds && !(*it)->released && !(*it)->cancel.isCancelled()) {
                (*it)->released = true;
                return true;
            }
        }
        return false;
    }
};

class Indexer : public FileDatabaseTest {
protected:
    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        for (int i = 0; i < 10; ++i) {
            const std::string id = "N" + std::to_string(i);
            MeetingRow row = meeting(id, "n" + std::to_string(i));
            row.startedAt = at(1'700'000'000 + i * 60);
            add(row, {turn(id, 0, "Ann", "budget talk number " + std::to_string(i))});
        }
    }

    std::unique_ptr<AskIndexer> make()
    {
        AskIndexer::Wiring wiring;
        wiring.meetings = database;
        wiring.currentModelID = [this] { return model; };
        wiring.readiness = [this]() -> QCoro::Task<AskIndexerReadiness> {
            ++readinessCalls;
            if (model.empty()) co_return AskIndexerReadiness::notConfigured();
            co_return AskIndexerReadiness::ready({model, [this](std::vector<std::string> texts) { return embed(std::move(texts)); }});
        };
        wiring.isPipelineBusy = [this] { return busy; };
        wiring.processingHold = [this] { return hold; };
        wiring.sleep = waits.sleep();
        return std::make_unique<AskIndexer>(std::move(wiring));
    }

    QCoro::Task<std::expected<AskVectorList, std::string>> embed(std::vector<std::string> texts)
    {
        ++embedCalls;
        if (onEmbed) onEmbed(embedCalls);
        if (failing && failing(texts)) co_return std::unexpected(std::string("refused"));
        AskVectorList vectors;
        for (const auto& text : texts) vectors.push_back({float(text.size()), 1.0f});
        if (dropOne && !vectors.empty()) vectors.pop_back();
        co_return vectors;
    }

    std::vector<std::string> stale() { return database->askStaleMeetingIDs(1, model, std::nullopt).value(); }

    std::string model = "m1";
    bool busy = false;
    std::optional<ProcessingHold> hold;
    bool dropOne = false;
    int readinessCalls = 0;
    int embedCalls = 0;
    std::function<void(int)> onEmbed;
    std::function<bool(const std::vector<std::string>&)> failing;
    Waits waits;
};

TEST_P(Indexer, PeriodicRunsAndDebouncedWakes)
{
    NotificationBus bus;
    auto indexer = make();
    indexer->start(&bus);
    EXPECT_EQ(waits.lengths(), (std::vector<double> {45}));
    ASSERT_TRUE(waits.release(45));
    ASSERT_TRUE(waitUntil([&] { return waits.lengths().size() == 2; }));
    EXPECT_EQ(waits.lengths().back(), 1800) << "then every 30 minutes";
    EXPECT_EQ(readinessCalls, 1);
    EXPECT_TRUE(stale().empty()) << "newest first, all of them";

    for (int i = 0; i < 3; ++i) bus.post(AppNotificationName::meetingsDidChange);
    EXPECT_EQ(waits.lengths(), (std::vector<double> {45, 1800, 5, 5, 5}));
    ASSERT_TRUE(waits.release(5));
    ASSERT_TRUE(waitUntil([&] { return readinessCalls == 2; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(readinessCalls, 2) << "three changes within the debounce, one run";
    EXPECT_FALSE(waits.release(5)) << "the earlier wakes were cancelled";
}

TEST_P(Indexer, AWakeStopsARunBeforeItsNextMeeting)
{
    auto indexer = make();
    onEmbed = [&](int call) {
        if (call == 2) indexer->scheduleWake();  // a change lands while the second meeting is embedded
    };
    indexer->scheduleWake();
    ASSERT_TRUE(waits.release(5));
    ASSERT_TRUE(waitUntil([&] { return !indexer->isRunning() && embedCalls == 2; }));
    EXPECT_EQ(indexer->progress(), (AskIndexer::Progress {2, 10}));
    EXPECT_FALSE(indexer->pausedReason());
    EXPECT_EQ(stale().size(), 8u);
    ASSERT_TRUE(waits.release(5));
    ASSERT_TRUE(waitUntil([&] { return stale().empty() && !indexer->isRunning(); }));
    EXPECT_FALSE(indexer->progress()) << "the fresh run finished";
}

TEST_P(Indexer, PausesLeaveTheirProgress)
{
    auto indexer = make();
    onEmbed = [&](int call) {
        if (call == 3) hold = ProcessingHold::lowBattery(9);
    };
    finish(indexer->indexNow());
    EXPECT_EQ(indexer->progress(), (AskIndexer::Progress {3, 10}));
    EXPECT_EQ(indexer->pausedReason(), AskIndexer::PausedReason::held(ProcessingHold::lowBattery(9)));

    hold.reset();
    busy = true;
    finish(indexer->indexNow());
    EXPECT_EQ(indexer->pausedReason(), AskIndexer::PausedReason::pipelineBusy());
    EXPECT_EQ(indexer->progress(), (AskIndexer::Progress {3, 10}));

    busy = false;
    model.clear();
    finish(indexer->indexNow());
    EXPECT_EQ(indexer->pausedReason(), AskIndexer::PausedReason::notConfigured());
    EXPECT_FALSE(indexer->progress());
}

TEST_P(Indexer, TooFewVectorsFailTheMeeting)
{
    auto indexer = make();
    std::vector<TranscriptTurnRow> turns;
    for (int i = 0; i < 12; ++i) turns.push_back(turn("BIG", i, "", std::string(1000, char('a' + i))));
    MeetingRow big = meeting("BIG", "big");
    big.startedAt = at(1'800'000'000);
    add(big, turns);
    ASSERT_EQ(TranscriptChunker::chunks(database->turns("BIG").value()).size(), 12u);
    dropOne = true;
    finish(indexer->indexNow());
    ASSERT_TRUE(indexer->pausedReason());
    EXPECT_EQ(indexer->pausedReason()->message, "Unexpected reply from the embeddings endpoint: embedded 11 of 12 windows");
    EXPECT_EQ(indexer->progress(), (AskIndexer::Progress {0, 11}));
    EXPECT_EQ(stale().front(), "BIG");
}

TEST_P(Indexer, BlankMeetingsStampsAndTheModelSwitchedBack)
{
    MeetingRow blank = meeting("BLANK", "blank");
    add(blank, {turn("BLANK", 0, "Ann", "   ")});
    auto indexer = make();
    finish(indexer->indexNow());
    EXPECT_EQ(query("SELECT chunk_count FROM ask_index_state WHERE meeting_id = 'BLANK'"), Table({{"0"}}));
    EXPECT_EQ(indexer->coverage(), (AskIndexCoverage {11, 11}));
    const int firstPass = embedCalls;
    EXPECT_EQ(firstPass, 10) << "nothing embedded for the blank meeting";

    model = "m2";
    finish(indexer->refreshCoverage());
    EXPECT_EQ(indexer->coverage(), (AskIndexCoverage {0, 11})) << "another model: everything is stale";
    EXPECT_EQ(stale().size(), 11u);
    model = "m1";
    finish(indexer->refreshCoverage());
    EXPECT_EQ(indexer->coverage(), (AskIndexCoverage {11, 11})) << "back again: nothing was re-indexed meanwhile";
    finish(indexer->indexNow());
    EXPECT_EQ(embedCalls, firstPass);
}

TEST_P(Indexer, AnEditDuringEmbeddingWritesNothing)
{
    auto indexer = make();
    onEmbed = [&](int call) {
        if (call == 1) {  // N9, the newest, is edited while its windows are embedded
            ASSERT_TRUE(database->queue().write([](Connection& c) -> std::expected<TranscriptRevisionState, MeetingsDatabaseError> {
                return MeetingsDatabase::replaceTranscriptPayload(c, "N9", TranscriptReplacementPayload {"t", {turn("N9", 0, "Ann", "edited")}, {}, {}},
                                                                  at(9), true);
            }));
        }
    };
    finish(indexer->indexNow());
    EXPECT_FALSE(indexer->pausedReason()) << "not a failure";
    EXPECT_EQ(stale(), (std::vector<std::string> {"N9"}));
    EXPECT_TRUE(database->askChunkSpans("N9").value().empty());
}

TEST_P(Indexer, AMeetingFailingThreeRunsIsPassedOverUntilItChanges)
{
    auto indexer = make();
    failing = [](const std::vector<std::string>& texts) { return texts.front().find("number 9") != std::string::npos; };
    for (int run = 0; run < 3; ++run) {
        finish(indexer->indexNow());
        EXPECT_EQ(indexer->pausedReason(), AskIndexer::PausedReason::unavailable("refused"));
        EXPECT_EQ(stale().size(), 10u) << "the newest fails first, and the run stops";
    }
    finish(indexer->indexNow());
    EXPECT_EQ(stale(), (std::vector<std::string> {"N9"})) << "passed over, the others indexed";

    ASSERT_TRUE(database->queue().write([](Connection& c) -> std::expected<TranscriptRevisionState, MeetingsDatabaseError> {
        return MeetingsDatabase::replaceTranscriptPayload(c, "N9", TranscriptReplacementPayload {"t", {turn("N9", 0, "Ann", "budget fixed")}, {}, {}}, at(9),
                                                          true);
    }));
    finish(indexer->indexNow());
    EXPECT_TRUE(stale().empty()) << "a changed transcript is tried again";
}

INSTANTIATE_TEST_SUITE_P(Encrypted, Indexer, ::testing::Values(Storage::encrypted), storageName);

}  // namespace
